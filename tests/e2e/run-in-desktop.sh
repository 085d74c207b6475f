#!/usr/bin/env bash
# Runs a command in a throw-away desktop session: its own HOME and config dirs, its own D-Bus
# session with an unlocked keyring and the accessibility bus, and its own X server. Nothing of
# the machine's own settings (proxy, keyring) is touched. VORLUNE_SCREEN sets the screen's size
# (default 1280x1024x24).
set -euo pipefail
# Its own network too where it may make one (root, as in CI): the demo service's and the core's
# fixed ports then meet no other run, and nothing reaches beyond its loopback.
if [ -z "${VORLUNE_IN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare --net -- ip link set lo up 2>/dev/null; then
  export VORLUNE_IN_NETNS=1
  exec unshare --net -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
if [ -z "${VORLUNE_IN_DESKTOP:-}" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p -m 700 "$scratch/run"
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" VORLUNE_IN_DESKTOP=1
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 ${VORLUNE_SCREEN:-1280x1024x24}" "$0" "$@"
fi
# Inside the session. The bus came up before the X server: services it starts (the keyring's
# unlock prompt) need this display.
dbus-update-activation-environment DISPLAY XAUTHORITY
echo -n vorlune-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0 GTK_MODULES=
"$@"
