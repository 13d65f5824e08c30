#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake option QV_FUZZ, with clang, AddressSanitizer and UBSan) and
# runs each for a bounded time on its seeds (seeds/NAME for NAME_fuzz).
# Exit status is non-zero when a target fails to build or finds a crash.
#   FUZZ_SECONDS (default 20)  time per target
#   FUZZ_BUILD_DIR (default build/fuzz)
#   FUZZ_CXX (default clang++)
set -uo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FUZZ_DIR="$REPO_ROOT/tests/fuzz"
BUILD_DIR="${FUZZ_BUILD_DIR:-$REPO_ROOT/build/fuzz}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-20}"

echo "== build"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DQV_FUZZ=ON -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" >/dev/null || exit 1
fi
if ! cmake --build "$BUILD_DIR" -j"$(nproc)"; then
  echo "== BUILD FAILED"
  exit 1
fi

status=0
for source in "$FUZZ_DIR"/*_fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  corpus="$BUILD_DIR/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target: run ${SECONDS_PER_TARGET}s"
  if "$BUILD_DIR/tests/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="$BUILD_DIR/$target-" "$corpus" "$FUZZ_DIR/seeds/${target%_fuzz}" 2>"$BUILD_DIR/$target.log"; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$BUILD_DIR/$target.log" || true
    echo "== $target: no crash"
  else
    tail -n 40 "$BUILD_DIR/$target.log"
    echo "== $target: CRASH (artifact in $BUILD_DIR, log $BUILD_DIR/$target.log)"
    status=1
  fi
done
exit "$status"
