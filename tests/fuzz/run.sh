#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan and runs each for a bounded time.
# Exit status is non-zero when a target fails to build or finds a crash.
#   FUZZ_SECONDS (default 20)  time per target
#   FUZZ_BUILD_DIR (default build/fuzz)
set -uo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FUZZ_DIR="$REPO_ROOT/tests/fuzz"
BUILD_DIR="${FUZZ_BUILD_DIR:-$REPO_ROOT/build/fuzz}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-20}"
CXX="${FUZZ_CXX:-clang++}"
CXXFLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          -I"$REPO_ROOT/src")

# target name, then the host sources it exercises, then the libraries it needs
declare -A SOURCES=(
  [dispatch_fuzz]="src/commands.cpp src/fingerprint.cpp src/folder_listing.cpp src/chosen_paths.cpp src/link_opener.cpp"
  [bundle_fuzz]="src/bundle.cpp"
)
declare -A LIBS=(
  # the link opener waits for launchers on Qt's event loop; Qt wants position-independent code
  [dispatch_fuzz]="-lcrypto -fPIC $(pkg-config --cflags --libs Qt6Core)"
  [bundle_fuzz]="$(pkg-config --libs libbrotlidec libbrotlienc)"
)
declare -A SEEDS=(
  [dispatch_fuzz]="$FUZZ_DIR/seeds/dispatch"
  [bundle_fuzz]="$FUZZ_DIR/seeds/bundle"
)

mkdir -p "$BUILD_DIR"
status=0
for target in dispatch_fuzz bundle_fuzz; do
  echo "== $target: build"
  sources=()
  for source in ${SOURCES[$target]}; do sources+=("$REPO_ROOT/$source"); done
  # shellcheck disable=SC2086  # LIBS holds several words on purpose
  if ! "$CXX" "${CXXFLAGS[@]}" "$FUZZ_DIR/$target.cpp" "${sources[@]}" ${LIBS[$target]} -o "$BUILD_DIR/$target"; then
    echo "== $target: BUILD FAILED"
    status=1
    continue
  fi
  corpus="$BUILD_DIR/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target: run ${SECONDS_PER_TARGET}s"
  if "$BUILD_DIR/$target" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="$BUILD_DIR/$target-" "$corpus" "${SEEDS[$target]}" 2>"$BUILD_DIR/$target.log"; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$BUILD_DIR/$target.log" || true
    echo "== $target: no crash"
  else
    tail -n 40 "$BUILD_DIR/$target.log"
    echo "== $target: CRASH (artifact in $BUILD_DIR, log $BUILD_DIR/$target.log)"
    status=1
  fi
done
exit "$status"
