#!/usr/bin/env bash
# Page development with hot reload. Vite's development server serves frontend/ at the
# configuration's development address (kDevUrl in src/core/config.h, http://localhost:5173) and the
# page-development program, build/quorvane_desktop_dev, shows it: a saved change to the page
# appears in the window at once, without a rebuild. That program is built beside the others but
# never installed; only it loads a page from that address or answers its command calls.
# Needs a display. The server and the stand-in stop when the window is closed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "page development needs a display" >&2
  exit 1
fi
bash "$REPO_ROOT/scripts/install-deps.sh"
bash "$REPO_ROOT/scripts/build.sh"
start_local_service
export QV_DEV_PORT="$LOCAL_SERVICE_PORT"
node "$REPO_ROOT/scripts/create-demo-account.mjs"

# The page gets the same service addresses as the built one: every string setting QV_X of the
# build is VITE_X for Vite (cmake/FrontendBundle.cmake maps them the same way).
while IFS='=' read -r name value; do
  export "VITE_${name#QV_}=$value"
done < <(sed -n 's/^\(QV_[A-Z_]*\):STRING=\(.\+\)$/\1=\2/p' "$BUILD_DIR/CMakeCache.txt")

log "starting the page's development server"
(cd "$REPO_ROOT" && exec node node_modules/vite/bin/vite.js --config frontend/vite.config.js --clearScreen false) &
stop_on_exit $!
dev_url="http://localhost:5173"  # where frontend/vite.config.js puts the server
for _ in $(seq 100); do
  curl -fsS "$dev_url/" >/dev/null 2>&1 && break
  sleep 0.2
done
"$BUILD_DIR/quorvane_desktop_dev"
