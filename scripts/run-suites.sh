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

# The same program on a desktop without a Secret Service: the token commands fail with the store's
# reason, and the page keeps the session for the run only.
log "token store and session without a Secret Service"
"$REPO_ROOT/scripts/keyring-session.sh" --without-secret-service bash -c '
  ctest --test-dir "$1" --output-on-failure -R "^Credential" | tee "$2/ctest-no-secret-service.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
  cd "$3" && npx vitest run --project e2e --reporter=default --reporter=json \
    --outputFile.json="$2/vitest-no-secret-service.json" tests/e2e/session.test.js' \
  no-secret-service "$BUILD_DIR" "$results" "$REPO_ROOT"
[ $? -eq 0 ] || failed_suites+=(no-secret-service)

if [ -x "$REPO_ROOT/tests/fuzz/run.sh" ]; then
  log "fuzz targets (bounded time)"
  "$REPO_ROOT/tests/fuzz/run.sh" || failed_suites+=(fuzz)
fi

log "JavaScript suites (vitest)"
(cd "$REPO_ROOT" && npx vitest run --reporter=default --reporter=json --outputFile.json="$results/vitest.json")
[ $? -eq 0 ] || failed_suites+=(vitest)

read -r ctest_passed ctest_failed < <(cat "$results"/ctest*.txt 2>/dev/null | awk '
  /tests passed, .* tests failed out of/ { total+=$NF; failed+=$4 } END { print total-failed, failed+0 }')
read -r js_passed js_failed < <(node -e '
  let passed = 0, failed = 0;
  for (const file of process.argv.slice(1)) {
    try { const r = require(file); passed += r.numPassedTests; failed += r.numFailedTests; } catch {}
  }
  console.log(passed, failed);' "$results"/vitest*.json 2>/dev/null || echo "0 0")
passed=$(( ${ctest_passed:-0} + ${js_passed:-0} ))
failed=$(( ${ctest_failed:-0} + ${js_failed:-0} ))
rm -rf "$results"

if [ ${#failed_suites[@]} -gt 0 ]; then
  echo "failing suites: ${failed_suites[*]}"
  [ "$failed" -gt 0 ] || failed=${#failed_suites[@]}
fi
echo "tests: $passed passed, $failed failed"
[ ${#failed_suites[@]} -eq 0 ]
