#!/usr/bin/env bash
# The console at work in one command: installs what is missing (no test
# tools), builds the console Kelvarine and the demo service quorvel_peer into
# build-demo/ (its own folder, whatever other builds use), starts the service
# on 127.0.0.1, and runs the console on this terminal in a scratch folder that
# holds the service's QuorvelCorba.ref (or in FOLDER, made if missing, where
# the demo puts that file for the run; it refuses a folder that holds a
# QuorvelCorba.ref already). The service prints each call it receives,
# marked "[service]", so every key that reaches it shows. The service stops
# when the console ends, and the demo's QuorvelCorba.ref goes with it; the
# exit status is the console's. Arguments are checked and FOLDER is made
# before anything is installed or built.
#
#   scripts/demo.sh [FOLDER]     (-- before a FOLDER that starts with -)
#   scripts/demo.sh -h|--help
set -euo pipefail
# Every cd here goes where its path says.
unset CDPATH

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-demo"

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [FOLDER]
Installs what is missing, builds the console and the demo service in
build-demo/, starts the service and runs the console in a scratch folder,
or in FOLDER (made if missing) with the service's QuorvelCorba.ref put
there for the run. A FOLDER that holds a QuorvelCorba.ref already is
refused; put -- before one that starts with -.
EOF
}

case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  --) shift ;;
  -?*)
    echo "demo: unknown option $1" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ -z "$1" ]; }; then
  usage >&2
  exit 2
fi
folder=${1-}

# A QuorvelCorba.ref in the folder, a dangling link included.
holds_reference() {
  [ -e "$1/QuorvelCorba.ref" ] || [ -L "$1/QuorvelCorba.ref" ]
}
refuse_existing_reference() {
  echo "demo: $1 exists already; the demo leaves it alone." >&2
  echo "demo: give a folder without a QuorvelCorba.ref, or none for a scratch folder." >&2
  exit 1
}

# Checked before the build too, so that a refusal comes at once.
if [ $# -ge 1 ] && holds_reference "$folder"; then
  refuse_existing_reference "$folder/QuorvelCorba.ref"
fi

# Made before the build, so that a folder that cannot be made fails at once.
# A relative FOLDER is taken from the current folder, and - is a folder of
# that name (cd alone would take it for the previous folder).
work=""
if [ $# -ge 1 ]; then
  case "$folder" in
    /*) path=$folder ;;
    *) path=./$folder ;;
  esac
  if ! mkdir -p -- "$folder" || ! work=$(cd -- "$path" && pwd); then
    echo "demo: cannot run the console in $folder" >&2
    exit 1
  fi
fi

bash "$root/scripts/install-deps.sh" demo

echo "Building Kelvarine and the demo service in $build ..."
mkdir -p "$build"
log="$build/demo-build.log"
build_demo() {
  cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF -DKELVARINE_PEER=ON &&
    cmake --build "$build" --target Kelvarine quorvel_peer
}
# The step counts of the build tool's lines ("[12/65]") as they come, each
# over the last on one line.
show_steps() {
  local line shown=false
  while IFS= read -r line; do
    if [[ $line =~ ^\[[0-9]+/[0-9]+\] ]]; then
      printf '\r%s' "${BASH_REMATCH[0]}"
      shown=true
    fi
  done
  if $shown; then echo; fi
}
# At a terminal, the build shows its progress; the log has every line either
# way.
if [ -t 1 ]; then
  build_demo 2>&1 | tee "$log" | show_steps && built=true || built=false
else
  build_demo >"$log" 2>&1 && built=true || built=false
fi
if ! $built; then
  cat "$log" >&2
  echo "demo: the build failed (log: $log)" >&2
  exit 1
fi

# Runs on every way out once the private folder exists, so it must cope
# with what is not set up yet.
# shellcheck disable=SC2317  # called by the trap
finish() {
  # Removed only while it still holds what the demo wrote: a file that the
  # user put in its place meanwhile stays.
  if [ -n "${published:-}" ] && cmp -s "$private/QuorvelCorba.ref" "$published"; then
    rm -f "$published"
  fi
  exec 9>&-
  if [ -n "${peer_pid:-}" ]; then
    for _ in $(seq 50); do
      kill -0 "$peer_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$peer_pid" 2>/dev/null || true
    wait "$peer_pid" 2>/dev/null || true
  fi
  rm -rf "$private"
}

# Private files of this run, the service's working folder among them; also
# the console's folder when none is given.
private=$(mktemp -d "${TMPDIR:-/tmp}/kelvarine-demo.XXXXXX")
trap finish EXIT
[ -n "$work" ] || work=$private

# The service reads its standard input from a pipe whose only writer is
# this script (fd 9): when the script ends, however it ends, the service
# sees the end of its input and stops.
lifeline="$private/lifeline"
mkfifo "$lifeline"
exec 9<>"$lifeline"

# The service writes to this terminal directly, so each call's line shows
# before the console prompts again. Its read-only open of the pipe does not
# block, as fd 9 is a writer already.
# It works in the private folder, as it replaces any QuorvelCorba.ref (and
# QuorvelCorba.ref.tmp) in its own.
(cd "$private" && exec "$build/tests/peer/quorvel_peer" --stdin-lifetime \
   --prefix "[service] " <"$lifeline" 9>&-) &
peer_pid=$!

# The reference file is complete once it exists: the service writes it under
# another name and renames it just before it prints "ready".
for _ in $(seq 100); do
  [ -s "$private/QuorvelCorba.ref" ] && break
  if ! kill -0 "$peer_pid" 2>/dev/null; then
    echo "demo: the service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$private/QuorvelCorba.ref" ]; then
  echo "demo: the service wrote no QuorvelCorba.ref within 10 s" >&2
  exit 1
fi

# Created only where no file of that name exists, in one step (noclobber
# opens with O_EXCL): a file that appeared since the first check stays.
if [ "$work" != "$private" ]; then
  if ! (set -C && cat "$private/QuorvelCorba.ref" >"$work/QuorvelCorba.ref") \
       2>/dev/null; then
    if holds_reference "$work"; then
      refuse_existing_reference "$work/QuorvelCorba.ref"
    fi
    echo "demo: cannot write $work/QuorvelCorba.ref" >&2
    exit 1
  fi
  published="$work/QuorvelCorba.ref"
fi

echo "Console in $work; press any key and Enter for its help, x to quit."
status=0
(cd "$work" && exec "$build/Kelvarine" 9>&-) || status=$?
exit "$status"
