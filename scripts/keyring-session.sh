#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (the Secret
# Service that holds the session token), with HOME and XDG folders of its own.
# With --without-secret-service the session bus starts nothing on demand and no keyring runs:
# the program's token commands then find no Secret Service.
# QV_SECRET_SERVICE (present or absent) tells the tests which of the two they run in.
# Usage: keyring-session.sh [--without-secret-service] COMMAND [ARGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

with_keyring=1
if [ "${1:-}" = --without-secret-service ]; then
  with_keyring=0
  shift
fi

session_root=$(mktemp -d /tmp/qv-session.XXXXXX)
# The command runs as a child, not in place of this shell, so the folder goes when it ends; the
# command's exit status is this script's.
trap 'rm -rf "$session_root"' EXIT
mkdir -m700 "$session_root/home" "$session_root/run"
# npm's cache stays where it was: the private HOME must not trigger downloads.
export npm_config_cache="${npm_config_cache:-$HOME/.npm}"
export HOME="$session_root/home" XDG_RUNTIME_DIR="$session_root/run"
status=0
if [ "$with_keyring" = 0 ]; then
  export QV_SECRET_SERVICE=absent
  dbus-run-session --config-file="$REPO_ROOT/scripts/lib/bus-without-services.conf" -- "$@" || status=$?
else
  export QV_SECRET_SERVICE=present
  # The keyring's password only unlocks this throw-away keyring.
  dbus-run-session -- bash -c \
    'printf qv-session | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
    keyring-session "$@" || status=$?
fi
exit "$status"
