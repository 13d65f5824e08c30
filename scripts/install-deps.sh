#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, as root. Safe to run again:
# packages already present and an unchanged node_modules are left alone.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

APT_PACKAGES=(
  # build
  cmake g++ pkg-config qt6-base-dev qt6-webengine-dev qtkeychain-qt6-dev libbrotli-dev brotli
  libssl-dev nlohmann-json3-dev libgtest-dev libgmock-dev clang libclang-rt-14-dev
  # lint
  clang-format
  # run
  libqt6webenginewidgets6 libqt6webchannel6 libqt6keychain1 libsecret-1-0 libbrotli1 libssl3
  # the system dialogs' texts in Italian (qtbase_it.qm)
  qt6-translations-l10n
  # headless runs, keyring and tests
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core dbus gnome-keyring libsecret-tools
  chromium python3-opentimestamps poppler-utils fonts-noto-color-emoji zbar-tools
  # the system dialogs read as a screen reader reads them (the accessibility bus, gdbus)
  at-spi2-core libglib2.0-bin
  # the stand-in's time-stamping authority, and the tests that check its tokens
  openssl
  # packaging and its checks
  dpkg-dev desktop-file-utils appstream
)

missing_packages() {
  local pkg
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

install_apt_packages() {
  local missing
  missing=$(missing_packages)
  [ -z "${missing// /}" ] && return 0
  log "apt-get install:" $missing
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq $missing >/dev/null
}

install_node_modules() {
  local stamp="$REPO_ROOT/node_modules/.qv-lock-sha256"
  local want
  want=$(sha256sum "$REPO_ROOT/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  log "npm ci"
  (cd "$REPO_ROOT" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
}

install_apt_packages
install_node_modules
