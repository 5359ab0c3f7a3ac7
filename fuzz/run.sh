#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [seconds per target, default 20]
# 0 seconds fuzzes nothing and builds nothing, as FUZZ_SECONDS=0 in
# scripts/test.sh (to libFuzzer itself, 0 would mean no limit).
# BUILD_DIR picks the build directory (default: build-fuzz in the source
# tree). Exits non-zero when a target crashes, leaks or fails to build, 2
# on bad usage.
set -eu

seconds="${1:-20}"
# Digits only, and few enough that libFuzzer's int holds them: a wrapped
# value could turn into 0, no limit.
case "$seconds" in
  *[!0-9]*) seconds=invalid ;;
  *) seconds=$(printf '%s' "$seconds" | sed 's/^0*//') ;;
esac
if [ "$seconds" = invalid ] || [ "${#seconds}" -gt 9 ]; then
  echo "fuzz/run.sh: SECONDS is a whole number from 0 to 999999999, not '$1'" >&2
  echo "usage: fuzz/run.sh [SECONDS per target, default 20; 0 fuzzes nothing]" >&2
  exit 2
fi
if [ -z "$seconds" ]; then
  echo "== 0s of fuzzing: nothing to run"
  exit 0
fi
# Each NAME builds as NAME_fuzzer (fuzz/NAME_fuzzer.cpp), seeded from
# fuzz/corpus/NAME.
targets="ior url cdr reply naming"
unset CDPATH  # the cd below goes where its path says
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVARINE_FUZZ=ON -DBUILD_TESTING=OFF -DKELVARINE_PEER=OFF >/dev/null
# shellcheck disable=SC2046,SC2086  # one target per word
cmake --build "$build" --target $(printf '%s_fuzzer ' $targets)

for target in $targets; do
  corpus="$build/fuzz/corpus-$target"
  artifacts="$build/fuzz/artifacts-$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== ${target}_fuzzer for ${seconds}s"
  "$build/fuzz/${target}_fuzzer" "$corpus" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$artifacts" -print_final_stats=1 2>"$build/fuzz/$target.log" || {
    tail -n 60 "$build/fuzz/$target.log"
    echo "${target}_fuzzer failed; reproducer in $artifacts" >&2
    exit 1
  }
  grep -E "^(stat::number_of_executed_units|Done)" "$build/fuzz/$target.log" || true
done
