#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test: unit tests, transcripts of the console against the
# scripted GIOP server and the omniORB peer, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DKELVARINE_SANITIZE=ON -DKELVARINE_PEER=ON >/dev/null
cmake --build "$build"

# A short, bounded fuzzing run over the readers of outside input.
bash fuzz/run.sh "${FUZZ_SECONDS:-15}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
