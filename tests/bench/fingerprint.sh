#!/usr/bin/env bash
# The host's file fingerprint against `openssl dgst -sha256` on the same file in the same run:
# throughput ratio (goal >= 0.9) and the host's peak-memory growth during the call (goal <= 1 MiB),
# measured after a first small call; the first call's own growth (OpenSSL's one-time start) is shown too.
#   BENCH_SIZE_MIB (default 1024)  size of the random test file
#   BENCH_ROUNDS (default 3)       timed rounds of each; the best round counts
set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="$REPO_ROOT/build/bench"
SIZE_MIB="${BENCH_SIZE_MIB:-1024}"
ROUNDS="${BENCH_ROUNDS:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$BUILD_DIR"
g++ -std=c++20 -O2 -I"$REPO_ROOT/src" "$REPO_ROOT/tests/bench/fingerprint_bench.cpp" \
  "$REPO_ROOT/src/core/fingerprint.cpp" "$REPO_ROOT/src/core/path_walk.cpp" "$REPO_ROOT/src/core/commands.cpp" \
  -lcrypto -fPIC $(pkg-config --cflags --libs Qt6Core) -o "$BUILD_DIR/fingerprint_bench"

FILE="$WORK/random.bin"
SMALL="$WORK/small.txt"
printf 'abc' >"$SMALL"
echo "preparing ${SIZE_MIB} MiB of random bytes"
openssl rand -out "$FILE" $((SIZE_MIB * 1024 * 1024))
cat "$FILE" >/dev/null  # both sides read from the page cache

now() { date +%s.%N; }
best() { sort -g | head -n 1; }

openssl_times=()
host_times=()
growths=()
for round in $(seq "$ROUNDS"); do
  t0=$(now)
  expected=$(openssl dgst -sha256 -r "$FILE" | cut -d' ' -f1)
  t1=$(now)
  openssl_times+=("$(echo "$t1 - $t0" | bc -l)")
  read -r digest seconds growth cold_growth < <("$BUILD_DIR/fingerprint_bench" "$FILE" "$SMALL")
  host_times+=("$seconds")
  growths+=("$growth")
  if [ "$digest" != "$expected" ]; then
    echo "round $round: digest mismatch: host $digest, openssl $expected" >&2
    exit 1
  fi
  echo "round $round: openssl ${openssl_times[-1]} s, host $seconds s, peak growth $growth KiB (first small call: $cold_growth KiB)"
done

openssl_best=$(printf '%s\n' "${openssl_times[@]}" | best)
host_best=$(printf '%s\n' "${host_times[@]}" | best)
growth_max=$(printf '%s\n' "${growths[@]}" | sort -g | tail -n 1)
printf 'openssl: %.0f MiB/s  host: %.0f MiB/s  throughput ratio host/openssl: %.3f (goal >= 0.9)\n' \
  "$(echo "$SIZE_MIB / $openssl_best" | bc -l)" "$(echo "$SIZE_MIB / $host_best" | bc -l)" \
  "$(echo "$openssl_best / $host_best" | bc -l)"
echo "peak memory growth during the call: ${growth_max} KiB (goal <= 1024 KiB)"
