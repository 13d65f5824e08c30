#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (the Secret
# Service that holds the session token), with HOME and XDG folders of its own.
# Usage: keyring-session.sh COMMAND [ARGS...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

session_root=$(mktemp -d /tmp/qv-session.XXXXXX)
trap 'rm -rf "$session_root"' EXIT
mkdir -m700 "$session_root/home" "$session_root/run"
# npm's cache stays where it was: the private HOME must not trigger downloads.
export npm_config_cache="${npm_config_cache:-$HOME/.npm}"
export HOME="$session_root/home" XDG_RUNTIME_DIR="$session_root/run"
# The keyring's password only unlocks this throw-away keyring.
exec dbus-run-session -- bash -c \
  'printf qv-session | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
  keyring-session "$@"
