#!/usr/bin/env bash
# Inside a private D-Bus session: an unlocked keyring (unless told not to), then the WebDriver.
set -u
port="$1"
keyring="$2"
if [ "$keyring" = 1 ] && [ "${NUVEL_E2E_KEYRING:-}" = "none-made" ]; then
  # A keyring service with no keyring made yet: the first key stored asks for a new keyring's password.
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
elif [ "$keyring" = 1 ]; then
  printf 'e2e' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
fi
exec WebKitWebDriver --port="$port"
