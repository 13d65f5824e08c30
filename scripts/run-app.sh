#!/usr/bin/env bash
# Builds and runs Quorvane Desktop Enterprise against the local stand-in of the outside services.
# With a display it creates a demo account at the stand-in, prints how to sign in with it and
# opens the window, which stays until you close it. Without one it runs the demonstration
# (scripts/demo.mjs) under Xvfb: documents notarized in the real window, proofs checked, and
# screenshots of each step in out/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$REPO_ROOT/scripts/install-deps.sh"
bash "$REPO_ROOT/scripts/build.sh"

start_local_service

export QV_DEV_PORT="$LOCAL_SERVICE_PORT"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  node "$REPO_ROOT/scripts/create-demo-account.mjs"
  "$BUILD_DIR/quorvane_desktop"
  exit $?
fi

log "no display: running the demonstration under Xvfb"
export QTWEBENGINE_DISABLE_SANDBOX=1
"$REPO_ROOT/scripts/keyring-session.sh" xvfb-run -a -s '-screen 0 1400x1000x24' \
  node "$REPO_ROOT/scripts/demo.mjs" "$REPO_ROOT/out"
