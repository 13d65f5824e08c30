#!/usr/bin/env bash
# Configures (once) and builds the program, the page bundle and the host tests in build/,
# with the page pointed at the local stand-in of the outside services.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# A build folder configured before the time-stamping authority settings existed is configured again.
if ! grep -qs '^QV_TSA_URL:STRING=.' "$BUILD_DIR/CMakeCache.txt"; then
  log "cmake configure"
  cmake -S "$REPO_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_API_BASE_URL="$LOCAL_SERVICE_URL/api/v1" \
    -DQV_CALENDAR_URLS="$LOCAL_SERVICE_URL/calendar/a,$LOCAL_SERVICE_URL/calendar/b,$LOCAL_SERVICE_URL/calendar/c,$LOCAL_SERVICE_URL/calendar/d" \
    -DQV_BLOCK_EXPLORER_URL="$LOCAL_SERVICE_URL/esplora/api" \
    -DQV_BLOCK_CHAIN=stand-in \
    -DQV_TSA_URL="$LOCAL_SERVICE_URL/tsa" \
    -DQV_TSA_CA_FILE="$LOCAL_SERVICE_TSA_CA" >/dev/null
fi
log "cmake build"
cmake --build "$BUILD_DIR" -j"$(nproc)"
