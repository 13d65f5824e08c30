# Shared by the scripts in this folder: where things are and how the local build is configured.
set -euo pipefail
REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$REPO_ROOT/build"
# The local stand-in of the outside services (dev-service/) listens here for the app and its tests.
# QV_DEV_PORT lets two checkouts on one machine build and test side by side.
LOCAL_SERVICE_PORT="${QV_DEV_PORT:-8765}"
LOCAL_SERVICE_URL="http://127.0.0.1:$LOCAL_SERVICE_PORT"
# The CA certificate of the stand-in's time-stamping authority, made in its data folder when it
# first starts (dev-service/README.md); the host of a local build trusts it.
LOCAL_SERVICE_TSA_CA="${XDG_DATA_HOME:-$HOME/.local/share}/quorvane-dev-service/tsa/ca.pem"
log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Processes a script started in the background end with it.
started_pids=()
stop_on_exit() {
  started_pids+=("$1")
  trap 'kill "${started_pids[@]}" 2>/dev/null || true' EXIT
}

# Starts the stand-in unless one already answers on its port; it stops when the calling script ends.
start_local_service() {
  if curl -fsS "$LOCAL_SERVICE_URL/api/v1/status" >/dev/null 2>&1; then
    log "local service stand-in already running at $LOCAL_SERVICE_URL"
    return
  fi
  log "starting the local service stand-in at $LOCAL_SERVICE_URL"
  node "$REPO_ROOT/dev-service/server.js" --port "$LOCAL_SERVICE_PORT" &
  stop_on_exit $!
  for _ in $(seq 50); do
    curl -fsS "$LOCAL_SERVICE_URL/api/v1/status" >/dev/null 2>&1 && return
    sleep 0.2
  done
  echo "the local service stand-in did not start" >&2
  exit 1
}
