#!/usr/bin/env bash
# Builds and runs Quorvane Desktop Enterprise against the local stand-in of the outside services.
# With a display the window stays until you close it. Without one it runs under Xvfb, saves a
# screenshot of the window once the page has loaded, prints where, and closes the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$REPO_ROOT/scripts/install-deps.sh"
bash "$REPO_ROOT/scripts/build.sh"

service_pid=""
start_service() {
  if curl -fsS "$LOCAL_SERVICE_URL/api/v1/status" >/dev/null 2>&1; then
    log "local service stand-in already running at $LOCAL_SERVICE_URL"
    return
  fi
  log "starting the local service stand-in at $LOCAL_SERVICE_URL"
  node "$REPO_ROOT/dev-service/server.js" --port "$LOCAL_SERVICE_PORT" &
  service_pid=$!
  for _ in $(seq 50); do
    curl -fsS "$LOCAL_SERVICE_URL/api/v1/status" >/dev/null 2>&1 && return
    sleep 0.2
  done
  echo "the local service stand-in did not start" >&2
  exit 1
}
stop_service() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap stop_service EXIT
start_service

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/quorvane_desktop"
  exit $?
fi

log "no display: running under Xvfb"
export QTWEBENGINE_DISABLE_SANDBOX=1
"$REPO_ROOT/scripts/keyring-session.sh" xvfb-run -a -s '-screen 0 1400x1000x24' \
  node "$REPO_ROOT/scripts/screenshot-app.mjs" "$BUILD_DIR/quorvane_desktop" "$REPO_ROOT/out/app-window.png"
