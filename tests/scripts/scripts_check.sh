#!/bin/bash
# The scripts' refusals, which run at once and need no build: the demo
# leaves alone a QuorvelCorba.ref that it did not write, answers --help,
# rejects bad arguments and a FOLDER it cannot make, fuzz/run.sh fuzzes
# nothing for 0 seconds, and it and test.sh reject a value that is not a
# number of seconds, before they install or build anything. With its build,
# service and console stubbed, the demo runs the console in the FOLDER it is
# given, and shows the build's progress at a terminal.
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

# The demo and test.sh run from copies of themselves whose install-deps.sh
# and whose cmake (first on PATH) only note that they ran, so a script that
# goes too far builds nothing in the source tree; the cmake stub prints the
# step counts of a build. The demo's service and console in its build folder
# are stubs too: the service writes a reference and waits for the end of
# its input, the console notes where it ran and what reference it found.
fake="$scratch/fake-root"
mkdir -p "$fake/scripts" "$fake/build-demo/tests/peer" "$scratch/stub-bin"
cp "$src/scripts/demo.sh" "$src/scripts/test.sh" "$fake/scripts/"
calls="$scratch/calls"
for stub in "$fake/scripts/install-deps.sh" "$scratch/stub-bin/cmake"; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "${stub##*/}" "$calls" >"$stub"
  chmod +x "$stub"
done
# shellcheck disable=SC2016  # the stubs' own $1, $PWD and $(...)
printf '[ "$1" = --build ] && printf "[1/2] Building a\\n[2/2] Linking b\\n"\nexit 0\n' \
  >>"$scratch/stub-bin/cmake"
printf '#!/bin/sh\necho corbaloc::stub.example/Q >QuorvelCorba.ref\ncat >/dev/null\n' \
  >"$fake/build-demo/tests/peer/quorvel_peer"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "Kelvarine $PWD $(cat QuorvelCorba.ref)" >>"%s"\n' "$calls" \
  >"$fake/build-demo/Kelvarine"
chmod +x "$fake/build-demo/tests/peer/quorvel_peer" "$fake/build-demo/Kelvarine"
touch "$scratch/a-file"

# fake_demo ARGUMENT...: runs the demo's copy in the scratch folder, where
# a FOLDER it is given is made, with its own TMPDIR and the environment in
# demo_env, and with a terminal as its output (script(1), which writes what
# it shows to out) where demo_at_a_terminal is true; its status. What the
# copy may leave is gone first.
demo_tmp="$scratch/demo-tmp"
demo_env=()
demo_at_a_terminal=false
fake_demo() {
  rm -rf "$demo_tmp" "$calls" "$fake/build-demo/demo-build.log"
  mkdir "$demo_tmp"
  local command=(bash "$fake/scripts/demo.sh" "$@")
  if $demo_at_a_terminal; then
    command=(script -qec "$(printf '%q ' "${command[@]}")" /dev/null)
  fi
  (cd "$scratch" &&
    env PATH="$scratch/stub-bin:$PATH" TMPDIR="$demo_tmp" LC_ALL=C "${demo_env[@]}" \
      timeout 60 "${command[@]}" </dev/null >"$scratch/out" 2>"$scratch/err")
}

# The private folder of a run of the demo's copy is gone.
expect_no_private_folder() {
  local left
  left=$(find "$demo_tmp" -mindepth 1 -maxdepth 1 -name 'kelvarine-demo.*')
  [[ -z $left ]] || fail "demo.sh $*: left $left"
}

# demo_case STATUS STREAM PATTERN ARGUMENT...: the demo with these arguments
# ends with STATUS and writes a line that matches PATTERN to STREAM before
# any install or build.
demo_case() {
  local expected=$1 stream=$2 pattern=$3
  shift 3
  fake_demo "$@"
  local status=$?
  [[ $status == "$expected" ]] ||
    fail "demo.sh $*: status $status, not $expected; stderr: $(tail -n 3 "$scratch/err")"
  grep -q -- "$pattern" "$scratch/$stream" ||
    fail "demo.sh $*: no '$pattern' on std$stream: $(cat "$scratch/$stream")"
  [[ ! -e $calls ]] || fail "demo.sh $*: went on to install or build: $(cat "$calls")"
  expect_no_private_folder "$@"
}
demo_case 0 out '^usage: scripts/demo.sh' --help
demo_case 0 out '^usage: scripts/demo.sh' -h
demo_case 1 err '^mkdir: cannot create directory' "$scratch/a-file"
demo_case 2 err '^demo: unknown option --bogus$' --bogus
demo_case 2 err '^demo: unknown option -x$' -x
demo_case 2 err '^usage: scripts/demo.sh' -x
demo_case 2 err '^usage: scripts/demo.sh' one two
demo_case 2 err '^usage: scripts/demo.sh' ""
demo_case 2 err '^usage: scripts/demo.sh' -- ""
[[ ! -e $scratch/one && ! -e $scratch/two ]] || fail "demo.sh one two: made a folder"

# demo_runs_in FOLDER ARGUMENT...: the demo with these arguments runs the
# console in FOLDER, with the service's reference there, which is gone once
# the demo has ended.
demo_runs_in() {
  local folder=$1
  shift
  fake_demo "$@"
  local status=$?
  [[ $status == 0 ]] ||
    fail "demo.sh $*: status $status, not 0; stderr: $(tail -n 3 "$scratch/err")"
  grep -qxF "Kelvarine $folder corbaloc::stub.example/Q" "$calls" ||
    fail "demo.sh $*: the console did not run in $folder: $(cat "$calls" 2>/dev/null)"
  [[ ! -e $folder/QuorvelCorba.ref ]] || fail "demo.sh $*: left $folder/QuorvelCorba.ref"
  expect_no_private_folder "$@"
}
# A relative FOLDER is the current folder's, whatever CDPATH or OLDPWD say,
# and - is a folder of that name.
mkdir -p "$scratch/elsewhere/target" "$scratch/elsewhere/-"
demo_env=(CDPATH="$scratch/elsewhere" OLDPWD="$scratch/elsewhere")
demo_runs_in "$scratch/target" target
demo_runs_in "$scratch/-" -- -
demo_runs_in "$scratch/-" -
demo_runs_in "$scratch/absolute" "$scratch/absolute"
[[ -z $(find "$scratch/elsewhere" -mindepth 2) ]] ||
  fail "demo.sh: wrote into the folders that CDPATH or OLDPWD name"
demo_env=()

# At a terminal the build's step counts show, one over the other; the log
# has every line of the build.
if command -v script >/dev/null 2>&1; then
  demo_at_a_terminal=true
  demo_runs_in "$scratch/at-a-terminal" "$scratch/at-a-terminal"
  demo_at_a_terminal=false
  grep -qF $'\r[1/2]\r[2/2]' "$scratch/out" ||
    fail "demo.sh at a terminal: no step counts: $(cat -A "$scratch/out")"
  grep -qx '\[2/2\] Linking b' "$fake/build-demo/demo-build.log" ||
    fail "demo.sh at a terminal: the log lacks the build's lines"
fi

# test.sh checks FUZZ_SECONDS before it installs or builds anything.
for seconds in abc -5 1x 4294967296 1234567890; do
  rm -f "$calls"
  FUZZ_SECONDS=$seconds PATH="$scratch/stub-bin:$PATH" timeout 60 \
    bash "$fake/scripts/test.sh" </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
  [[ $status == 2 ]] ||
    fail "FUZZ_SECONDS=$seconds test.sh: status $status, not 2; stderr: $(tail -n 3 "$scratch/err")"
  grep -q "^test.sh: FUZZ_SECONDS .*(default 15), not '$seconds'$" "$scratch/err" ||
    fail "FUZZ_SECONDS=$seconds test.sh: $(cat "$scratch/err")"
  [[ ! -e $calls ]] || fail "FUZZ_SECONDS=$seconds test.sh: went on: $(cat "$calls")"
done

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
