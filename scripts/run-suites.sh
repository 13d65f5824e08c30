#!/usr/bin/env bash
# Runs every suite, even after one fails, then prints one summary line for all of them.
# Called by test-all.sh inside Xvfb and a keyring session.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
set +e

results=$(mktemp -d /tmp/qv-results.XXXXXX)
failed_suites=()

log "host tests (ctest)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 | tee "$results/ctest.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || failed_suites+=(ctest)

if [ -x "$REPO_ROOT/tests/fuzz/run.sh" ]; then
  log "fuzz targets (bounded time)"
  "$REPO_ROOT/tests/fuzz/run.sh" || failed_suites+=(fuzz)
fi

log "JavaScript suites (vitest)"
(cd "$REPO_ROOT" && npx vitest run --reporter=default --reporter=json --outputFile.json="$results/vitest.json")
[ $? -eq 0 ] || failed_suites+=(vitest)

read -r ctest_passed ctest_failed < <(awk '/tests passed, .* tests failed out of/ {
  total=$NF; failed=$4; print total-failed, failed }' "$results/ctest.txt")
read -r js_passed js_failed < <(node -e '
  const r = require(process.argv[1]);
  console.log(r.numPassedTests, r.numFailedTests);' "$results/vitest.json" 2>/dev/null || echo "0 0")
passed=$(( ${ctest_passed:-0} + ${js_passed:-0} ))
failed=$(( ${ctest_failed:-0} + ${js_failed:-0} ))
rm -rf "$results"

if [ ${#failed_suites[@]} -gt 0 ]; then
  echo "failing suites: ${failed_suites[*]}"
  [ "$failed" -gt 0 ] || failed=${#failed_suites[@]}
fi
echo "tests: $passed passed, $failed failed"
[ ${#failed_suites[@]} -eq 0 ]
