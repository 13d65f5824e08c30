#!/usr/bin/env bash
# Installs, checks the format and lint, builds and runs every test: host unit tests (CTest), the
# token commands and the session once more without a Secret Service, the fuzz targets for a bounded
# time, and every JavaScript suite (stand-in, service layer, page logic, page in Chromium, and the
# real program under Xvfb). Needs nothing running: it starts Xvfb, D-Bus and the keyring.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$REPO_ROOT/scripts/install-deps.sh"
# First, so that a format or lint fault ends the run within seconds.
bash "$REPO_ROOT/scripts/lint.sh"
bash "$REPO_ROOT/scripts/build.sh"
export QTWEBENGINE_DISABLE_SANDBOX=1
"$REPO_ROOT/scripts/keyring-session.sh" xvfb-run -a -s '-screen 0 1400x1000x24' \
  bash "$REPO_ROOT/scripts/run-suites.sh"
