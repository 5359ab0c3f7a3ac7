#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test: unit tests, transcripts of the console against the
# scripted GIOP server and the omniORB peer, and a short fuzzing run.
#   FUZZ_SECONDS=N  seconds of fuzzing per target (default 15); 0 skips the
#                   fuzzing, its build included
set -euo pipefail
unset CDPATH
cd "$(dirname "$0")/.."

# Checked before anything is installed or built. Digits only, and few enough
# that the fuzzer's int holds them.
fuzz_seconds=${FUZZ_SECONDS:-15}
if ! [[ $fuzz_seconds =~ ^0*[0-9]{1,9}$ ]]; then
  echo "test.sh: FUZZ_SECONDS is a whole number of seconds from 0 to 999999999 (default 15), not '$fuzz_seconds'" >&2
  exit 2
fi

bash scripts/install-deps.sh test

build=build-test
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DKELVARINE_SANITIZE=ON \
  -DKELVARINE_PEER=ON >/dev/null
cmake --build "$build"

# A short, bounded fuzzing run over the readers of outside input.
if [[ ! $fuzz_seconds =~ ^0+$ ]]; then
  bash fuzz/run.sh "$fuzz_seconds"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
