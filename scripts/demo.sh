#!/usr/bin/env bash
# The console at work in one command: installs what is missing (no test
# tools), builds the console Kelvarine and the demo service quorvel_peer into
# build-demo/ (its own folder, whatever other builds use), starts the service
# on 127.0.0.1 in a scratch folder (or in the folder given as the first
# argument), and runs the console there on this terminal. The service
# prints each call it receives, marked "[service]", so every key that reaches
# it shows. The service stops when the console ends; the exit status is the
# console's.
#
#   scripts/demo.sh [FOLDER]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-demo"

bash "$root/scripts/install-deps.sh" demo

echo "Building Kelvarine and the demo service in $build ..."
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja \
         -DBUILD_TESTING=OFF -DKELVARINE_PEER=ON &&
       cmake --build "$build" --target Kelvarine quorvel_peer; } \
       >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log" >&2
  echo "demo: the build failed (log: $build/demo-build.log)" >&2
  exit 1
fi

# Private files of this run; also the scratch folder when none is given.
private=$(mktemp -d "${TMPDIR:-/tmp}/kelvarine-demo.XXXXXX")
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  work=$(cd "$1" && pwd)
else
  work=$private
fi
rm -f "$work/QuorvelCorba.ref"

# The service reads its standard input from a pipe whose only writer is
# this script (fd 9): when the script ends, however it ends, the service
# sees the end of its input and stops.
lifeline="$private/lifeline"
mkfifo "$lifeline"
exec 9<>"$lifeline"

peer_pid=""
finish() {
  exec 9>&-
  if [ -n "$peer_pid" ]; then
    for _ in $(seq 50); do
      kill -0 "$peer_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$private"
}
trap finish EXIT

# The service writes to this terminal directly, so each call's line shows
# before the console prompts again. Its read-only open of the pipe does not
# block, as fd 9 is a writer already.
(cd "$work" && exec "$build/tests/peer/quorvel_peer" --stdin-lifetime \
   --prefix "[service] " <"$lifeline" 9>&-) &
peer_pid=$!

# The reference file is complete once it exists: the service writes it under
# another name and renames it just before it prints "ready".
for _ in $(seq 100); do
  [ -s "$work/QuorvelCorba.ref" ] && break
  if ! kill -0 "$peer_pid" 2>/dev/null; then
    echo "demo: the service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/QuorvelCorba.ref" ]; then
  echo "demo: the service wrote no QuorvelCorba.ref within 10 s" >&2
  exit 1
fi

echo "Console in $work; press any key and Enter for its help, x to quit."
status=0
(cd "$work" && exec "$build/Kelvarine" 9>&-) || status=$?
exit "$status"
