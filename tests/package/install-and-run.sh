#!/usr/bin/env bash
# Proves the packages on a throw-away Debian 12 machine, as root: builds them, lets apt install
# them (taking away first the run-time packages the build brought, so that apt must find them
# again through the client's dependencies), then an ordinary user starts the installed demo
# service and the client from its desktop entry in a private desktop session and connects
# (tests/package/test_installed.py); transparent mode's installed programs are tried too. It
# changes the machine: run it on a fresh one, e.g.
#   ../shared/tools/fresh-machine 'tests/package/install-and-run.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "run as root, on a machine made for it" >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive
# A root directory closed to other users (debootstrap into a private temporary directory leaves
# one) would stop the ordinary user, and the package tools that drop root, before they begin.
chmod go+rx /
# No service starts or stops on this machine (it has no init system): v2ray's own maintainer
# scripts would otherwise fail the purge below, and apt would start the system's V2Ray daemon.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d

scripts/package.sh
apt-get purge -y -qq v2ray famfamfam-flag-png fonts-wqy-microhei qml6-module-qtquick-controls
apt-get install -y ./build/package/vorlune_*.deb ./build/package/vorlune-demo-service_*.deb
dpkg-query -W vorlune vorlune-demo-service v2ray qt6-wayland famfamfam-flag-png fonts-wqy-microhei
# Transparent mode: the launcher setgid to the group postinst made, and the installed programs
# doing their work in namespaces of their own (77: cannot be tried here).
launcher=$(stat -c %a:%U:%G /usr/libexec/vorlune/vorlune-core-group)
[ "$launcher" = 2755:root:vorlune-core ] || { echo "vorlune-core-group is $launcher" >&2; exit 1; }
# Beside it, the one core it runs: root's, the same bytes as V2Ray's, without its capability.
core=$(stat -c %a:%U:%G /usr/libexec/vorlune/v2ray-core)
[ "$core" = 755:root:root ] || { echo "v2ray-core is $core" >&2; exit 1; }
cmp /usr/bin/v2ray /usr/libexec/vorlune/v2ray-core
! getfattr -n security.capability /usr/libexec/vorlune/v2ray-core 2>/dev/null | grep -q capability
getcap /usr/libexec/vorlune/vorlune-core-group | grep -q "cap_net_admin=p" ||
  { echo "vorlune-core-group lacks its capability" >&2; exit 1; }
tests/helper/transparent_mode.sh /usr/libexec/vorlune/vorlune-transparent \
  /usr/libexec/vorlune/vorlune-core-group tests/helper/netprobe.py || [ $? -eq 77 ]

user=vorlune-user
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
# The user reads the test scripts from a copy: the checkout may sit in root's home.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r tests/e2e tests/package "$copy/"
install -d -o "$user" "$copy/shots"
chmod -R a+rX "$copy"
# Its own network namespace: the fixed ports and the X display of other runs on this host stay apart.
status=0
unshare --net sh -c "ip link set lo up && exec runuser -u $user -- env -i PATH=/usr/bin:/bin \
  LANG=C.UTF-8 HOME=/home/$user VORLUNE_SHOTS_DIR=$copy/shots PYTHONDONTWRITEBYTECODE=1 \
  $copy/e2e/run-in-desktop.sh /usr/bin/python3 $copy/package/test_installed.py" || status=$?
mkdir -p build/package-shots && cp "$copy"/shots/* build/package-shots/ 2>/dev/null || true
# The purge takes the copy of the core and the override, and leaves the group.
apt-get purge -y -qq vorlune
[ ! -e /usr/libexec/vorlune/v2ray-core ] || { echo "the core's copy outlived the purge" >&2; exit 1; }
getent group vorlune-core >/dev/null || { echo "the purge took the group vorlune-core" >&2; exit 1; }
exit $status
