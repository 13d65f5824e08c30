# Shared by the scripts in this folder: where things are and how the local build is configured.
set -euo pipefail
REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$REPO_ROOT/build"
# The local stand-in of the outside services (dev-service/) listens here for the app and its tests.
# QV_DEV_PORT lets two checkouts on one machine build and test side by side.
LOCAL_SERVICE_PORT="${QV_DEV_PORT:-8765}"
LOCAL_SERVICE_URL="http://127.0.0.1:$LOCAL_SERVICE_PORT"
log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
