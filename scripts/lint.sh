#!/usr/bin/env bash
# The lint and format check, quick enough to run before anything is built: the host's C++ against
# .clang-format (Debian's clang-format 14), the JavaScript with ESLint (eslint.config.js) and the
# page's import graph (scripts/check-imports.mjs: no circles, no screen importing another).
# Reformat the C++ with: clang-format -i $(scripts/lint.sh --cpp-files)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_ROOT"

cpp_files() { find src tests/host tests/fuzz tests/bench \( -name '*.cpp' -o -name '*.h' \) | sort; }
if [ "${1:-}" = --cpp-files ]; then
  cpp_files
  exit 0
fi

status=0
log "clang-format"
cpp_files | xargs clang-format --dry-run -Werror || status=1
log "ESLint"
npx eslint --cache --cache-location "$BUILD_DIR/.eslintcache" . || status=1
log "page imports"
node scripts/check-imports.mjs || status=1
exit "$status"
