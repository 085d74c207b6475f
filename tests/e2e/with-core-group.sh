#!/usr/bin/env bash
# Runs a command where the transparent mode's system parts are as the package installs them,
# without touching the machine: a mount namespace of its own whose /etc/group has the
# "vorlune-core" group, a set-group-ID copy of the core launcher in that group, with its file
# capability, beside the copy of the core it runs (without the file capability Debian's has, as
# the package makes it), and pkexec running the helper as root (the caller is root already).
# Skips (77) where this cannot be.
set -euo pipefail
if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null || ! unshare --mount --net true 2>/dev/null; then
  echo "SKIP: needs root, nft and namespaces"
  exit 77
fi
if [ -z "${VORLUNE_IN_CORE_GROUP:-}" ]; then
  export VORLUNE_IN_CORE_GROUP=1
  exec unshare --mount --propagation private -- "$0" "$@"
fi
bin="${VORLUNE_BUILD_DIR:?}/bin"
parts=$(mktemp -d /tmp/vorlune-parts.XXXXXX)
trap 'umount /etc/group 2>/dev/null || true; rm -rf "$parts"' EXIT
gid=$(getent group vorlune-core | cut -d: -f3 || true)
if [ -z "$gid" ]; then
  gid=64000
  while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done
  cp /etc/group "$parts/group"
  echo "vorlune-core:x:$gid:" >>"$parts/group"
  mount --bind "$parts/group" /etc/group
fi
install -m 2755 -g "$gid" "$bin/vorlune-core-group" "$parts/vorlune-core-group"
# With the capability the package gives it, for the core's TPROXY.
setcap cap_net_admin+p "$parts/vorlune-core-group"
install -m 755 /usr/bin/v2ray "$parts/v2ray-core"
# The real pkexec where the machine has it and polkitd: a system bus and polkitd of this
# namespace's own, with the package's polkit action naming this build's helper (polkit authorises
# root without a prompt). Elsewhere a stand-in sets the caller's uid as pkexec does.
real_pkexec="PKEXEC_UID=\$(id -u) exec"
if [ -u /usr/bin/pkexec ] && [ -x /usr/lib/polkit-1/polkitd ] && command -v dbus-daemon >/dev/null; then
  mkdir -p /run/dbus "$parts/actions"
  mount -t tmpfs tmpfs /run/dbus
  cp /usr/share/polkit-1/actions/* "$parts/actions/" 2>/dev/null || true
  sed "s|/usr/libexec/vorlune/vorlune-transparent|$bin/vorlune-transparent|" \
    "$(dirname "$0")/../../packaging/com.vorlune.VorluneVPN.transparent.policy" \
    >"$parts/actions/com.vorlune.VorluneVPN.transparent.policy"
  mount --bind "$parts/actions" /usr/share/polkit-1/actions
  dbus-daemon --system --fork --print-pid=3 3>"$parts/bus.pid"
  /usr/lib/polkit-1/polkitd --no-debug >"$parts/polkitd.log" 2>&1 &
  echo $! >"$parts/polkitd.pid"
  trap 'kill $(cat "$parts/polkitd.pid" "$parts/bus.pid") 2>/dev/null || true; umount /etc/group 2>/dev/null || true; rm -rf "$parts"' EXIT
  for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
         string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q "boolean true"; then
      real_pkexec="exec /usr/bin/pkexec"
      break
    fi
    sleep 0.1
  done
  [ "$real_pkexec" = "exec /usr/bin/pkexec" ] || echo "polkitd did not start here: pkexec's stand-in instead" >&2
fi
# Around it: each call counted, and the answer of a prompt the user dismissed.
cat >"$parts/pkexec" <<PKEXEC
#!/bin/sh
echo "\$*" >>"\${0%/*}/pkexec.calls"
[ -e "\${VORLUNE_PKEXEC_DISMISS:-/nonexistent}" ] && { echo "Error executing command as another user: Request dismissed" >&2; exit 126; }
$real_pkexec "\$@"
PKEXEC
chmod 755 "$parts/pkexec"
export VORLUNE_CORE_GROUP_LAUNCHER="$parts/vorlune-core-group" VORLUNE_PKEXEC="$parts/pkexec"
export VORLUNE_TRANSPARENT_HELPER="$bin/vorlune-transparent" VORLUNE_PARTS_DIR="$parts"
"$@"
