# Shared by the scripts in this folder: where things are and how the local build is configured.
set -euo pipefail
REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$REPO_ROOT/build"
# The local stand-in of the outside services (dev-service/) listens here for the app and its tests.
LOCAL_SERVICE_URL="http://127.0.0.1:8765"
log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
