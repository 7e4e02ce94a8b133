#!/usr/bin/env bash
# with_keyring.sh PROGRAM [ARGS...]: runs PROGRAM beside a gnome-keyring of its own, in a fresh
# home whose login keyring is created and unlocked with a throw-away password. Run it inside
# dbus-run-session, so the keyring serves that session's bus and ends with it.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The daemon reads the login keyring's password from standard input and prints the variables
# that point clients at it.
eval "$(printf 'keyring-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
