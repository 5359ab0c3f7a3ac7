#!/bin/bash
# The scripts' refusals, which run at once and need no build: the demo
# leaves alone a QuorvelCorba.ref that it did not write, answers --help,
# rejects bad arguments and a FOLDER it cannot make, and fuzz/run.sh fuzzes
# nothing for 0 seconds and rejects a value that is not a number of
# seconds, before it builds anything.
#
# usage: scripts_check.sh SOURCE_DIR
# Exit status: 0 when every case holds, 1 otherwise, 2 on bad usage.
set -u

src=${1:-}
if [[ ! -f $src/scripts/demo.sh ]]; then
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/scripts-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A reference of the user's, as a file and as a dangling symbolic link:
# the demo ends with status 1 and a message, and the folder is as it was.
for kind in file symlink; do
  folder="$scratch/demo-$kind"
  mkdir -p "$folder"
  if [[ $kind == file ]]; then
    echo "corbaloc::user.example:2809/Real" >"$folder/QuorvelCorba.ref"
  else
    ln -s "$scratch/nowhere" "$folder/QuorvelCorba.ref"
  fi
  before=$(ls -l --time-style=+ "$folder"; cat "$folder/QuorvelCorba.ref" 2>/dev/null)
  bash "$src/scripts/demo.sh" "$folder" </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
  after=$(ls -l --time-style=+ "$folder"; cat "$folder/QuorvelCorba.ref" 2>/dev/null)
  [[ $status == 1 ]] || fail "demo with a $kind QuorvelCorba.ref: status $status, not 1"
  grep -q "QuorvelCorba.ref exists already" "$scratch/err" ||
    fail "demo with a $kind QuorvelCorba.ref: no message; stderr: $(cat "$scratch/err")"
  [[ $before == "$after" ]] ||
    fail "demo with a $kind QuorvelCorba.ref changed the folder: $before -> $after"
done

# The demo's answers that come before any install or build, and leave no
# private folder behind. It runs from a copy of itself whose install-deps.sh
# and whose cmake (first on PATH) only note that they ran, so a demo that
# goes too far builds nothing in the source tree.
fake="$scratch/demo-root"
mkdir -p "$fake/scripts" "$scratch/stub-bin"
cp "$src/scripts/demo.sh" "$fake/scripts/demo.sh"
calls="$scratch/demo-calls"
for stub in "$fake/scripts/install-deps.sh" "$scratch/stub-bin/cmake"; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "${stub##*/}" "$calls" >"$stub"
  chmod +x "$stub"
done
touch "$scratch/a-file"

# demo_case STATUS STREAM PATTERN ARGUMENT...: the demo with these arguments
# ends with STATUS and writes a line that matches PATTERN to STREAM.
demo_case() {
  local expected=$1 stream=$2 pattern=$3 tmp="$scratch/demo-tmp"
  shift 3
  rm -rf "$tmp" "$calls"
  mkdir "$tmp"
  # In the scratch folder, where a demo that takes an argument for a FOLDER
  # makes it.
  (cd "$scratch" &&
    PATH="$scratch/stub-bin:$PATH" TMPDIR=$tmp LC_ALL=C timeout 60 \
      bash "$fake/scripts/demo.sh" "$@" </dev/null >"$scratch/out" 2>"$scratch/err")
  local status=$?
  [[ $status == "$expected" ]] ||
    fail "demo.sh $*: status $status, not $expected; stderr: $(tail -n 3 "$scratch/err")"
  grep -q -- "$pattern" "$scratch/$stream" ||
    fail "demo.sh $*: no '$pattern' on std$stream: $(cat "$scratch/$stream")"
  [[ ! -e $calls ]] || fail "demo.sh $*: went on to install or build: $(cat "$calls")"
  local left
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -name 'kelvarine-demo.*')
  [[ -z $left ]] || fail "demo.sh $*: left $left"
}
demo_case 0 out '^usage: scripts/demo.sh' --help
demo_case 0 out '^usage: scripts/demo.sh' -h
demo_case 1 err '^mkdir: cannot create directory' "$scratch/a-file"
demo_case 2 err '^usage: scripts/demo.sh' --bogus
demo_case 2 err '^usage: scripts/demo.sh' one two

# Each with the status it must end with; 4294967296 would wrap to 0, no
# limit, in libFuzzer's int.
for case in 0:0 00:0 abc:2 -5:2 1x:2 4294967296:2; do
  seconds=${case%:*}
  expected=${case##*:}
  build="$scratch/fuzz-build"
  BUILD_DIR=$build timeout 60 sh "$src/fuzz/run.sh" "$seconds" \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  [[ $status == "$expected" ]] ||
    fail "fuzz/run.sh $seconds: status $status, not $expected; stderr: $(tail -n 3 "$scratch/err")"
  [[ ! -e $build ]] || fail "fuzz/run.sh $seconds: made $build"
  if [[ $expected == 2 ]]; then
    grep -q "^usage: fuzz/run.sh" "$scratch/err" ||
      fail "fuzz/run.sh $seconds: no usage; stderr: $(cat "$scratch/err")"
  fi
  rm -rf "$build"
done

exit $((failures > 0))
