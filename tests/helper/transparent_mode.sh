#!/bin/bash
# Transparent mode for real, in network and mount namespaces of its own: the table redirects the
# user's connections and DNS (a local stub's too), lets the core's group and other users pass,
# refuses IPv6 TCP and QUIC at once, keeps everyone off the transparent ports but what it sent
# there, is the user's own beside another user's, and goes with the client; with TPROXY it hands
# the user's TCP and UDP, IPv4 and IPv6, to the core instead. The launcher runs only its core,
# with a reviewed configuration and CAP_NET_ADMIN only for TPROXY. The group vorlune-core exists
# only inside, over a copy of /etc/group.
#
# Usage: transparent_mode.sh HELPER CORE_GROUP NETPROBE      (exit 77: cannot run here)
set -euo pipefail
if [ -z "${VORLUNE_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
  for tool in unshare nft ip setpriv /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
  done
  unshare --net --mount true 2>/dev/null || { echo "SKIP: no namespaces"; exit 77; }
  exec env VORLUNE_IN_NAMESPACE=1 unshare --net --mount -- "$0" "$@"
fi

helper=$1 core_group=$2
user=65534 other=65533 core_gid=64999 tcp_port=10808 dns_port=10853 tproxy_port=10810
as_user=(setpriv --reuid=$user --regid=$user --clear-groups)
py=/usr/bin/python3
work=$(mktemp -d)
chmod 755 "$work"
mkdir "$work/user" "$work/user/core" && chown 65534 "$work/user" "$work/user/core"
# The other users read the probe from here: the clone may live where only root can look (/root).
cp "$3" "$work/netprobe.py" && chmod 644 "$work/netprobe.py"
probe=$work/netprobe.py
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
expect() { # what, wanted, got
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: wanted '$2', got '$3'"; failures=$((failures + 1)); fi
}

mount --make-rprivate /
grep -v '^vorlune-core:' /etc/group > "$work/group"
echo "vorlune-core:x:$core_gid:" >> "$work/group"
mount --bind "$work/group" /etc/group

# "Public" addresses held locally, so that a connection that is not redirected lands somewhere.
ip link set lo up
# A dummy interface, or a bridge without ports where the kernel has no dummy driver.
ip link add wan0 type dummy 2>/dev/null || ip link add wan0 type bridge ||
  { echo "SKIP: cannot make an interface"; exit 77; }
ip link set wan0 up
ip addr add 198.51.100.1/24 dev wan0
ip route add default via 198.51.100.254
ip -6 addr add 2001:db8::1/64 dev wan0 nodad
ip -6 route add default via 2001:db8::fe
for address in 203.0.113.7/32 10.1.2.3/32; do ip addr add $address dev wan0; done
ip -6 addr add 2001:db8:7::7/128 dev wan0 nodad

# The core's copy of the launcher, setgid with the file capability as the package installs it
# (/tmp must allow that), beside a stand-in for the core it runs: the configuration handed over
# names a probe role, and it notes its arguments and environment where it runs.
cp "$core_group" "$work/vorlune-core-group"
chgrp $core_gid "$work/vorlune-core-group"
chmod 2755 "$work/vorlune-core-group"
setcap cap_net_admin+p "$work/vorlune-core-group"
cat > "$work/v2ray-core" <<CORE
#!/bin/sh
echo "\$*" > core.args
env > core.env
exec $py "$probe" from-config
CORE
chmod 755 "$work/v2ray-core"
# launcher parent json [dir]: the launcher run as the user, in dir, with json as config.json.
launch() {
  local dir=${4:-$work/user/core}
  "${as_user[@]}" env VORLUNE_PROBE=1 GODEBUG=x sh -c 'cd "$3" && printf "%s" "$2" > config.json && p=$1 && { [ "$p" = own ] && p=$$; }; "$0" $p' \
    "$1" "$2" "$3" "$dir"
}
core_probe() { # proto host port: the probe run as the core
  launch "$work/vorlune-core-group" own "{\"probe\": [\"$1\", \"$2\", \"$3\"]}"
}

serve() { # role host port tag
  "$py" "$probe" "serve-$1" "$2" "$3" "$4" > "$work/ready.$4" & pids+=($!)
  for _ in $(seq 50); do [ -s "$work/ready.$4" ] && return; sleep 0.1; done
  echo "FAIL: the $4 listener did not start"; exit 1
}
serve tcp 127.0.0.1 $tcp_port redirected
serve udp 127.0.0.1 $dns_port dns
serve tcp 0.0.0.0 80 direct
serve tcp :: 80 direct6
serve udp 0.0.0.0 443 quic
serve udp :: 443 quic6
serve udp 127.0.0.53 53 stub
serve udp 0.0.0.0 5000 udp
serve udp :: 5000 udp

table_exists() { nft list table inet "vorlune_transparent_${1:-$user}" >/dev/null 2>&1; }

apply() { # [uid] starts the helper with a pipe on its stdin; sets helper_pid and holder_pid
  local uid=${1:-$user}
  rm -f "$work/pipe" "$work/applied" && mkfifo "$work/pipe"
  PKEXEC_UID=$uid "$helper" apply $uid $tcp_port $dns_port < "$work/pipe" > "$work/applied" &
  helper_pid=$!
  sleep infinity > "$work/pipe" & holder_pid=$!
  pids+=($helper_pid $holder_pid)
  for _ in $(seq 50); do [ -s "$work/applied" ] && break; sleep 0.1; done
  expect "apply prints applied" applied "$(cat "$work/applied")"
}

gone_within_a_second() {
  for _ in $(seq 10); do table_exists || { echo gone; return; }; sleep 0.1; done
  echo present
}

apply
expect "status while applied" "applied 0" "$(PKEXEC_UID=$user "$helper" status $user) $?"

# Lines "who protocol destination port expected", each probed (a refused IPv6 connect ends in
# about a second; a datagram refused in the output hook fails its send with EPERM, at once).
probes() { # state
  while read -r who proto host port wanted; do
    case $who in
      user) run=("${as_user[@]}" "$py" "$probe") ;;
      other) run=(setpriv --reuid=$other --regid=$other --clear-groups "$py" "$probe") ;;
      core) run=(core_probe) ;; # the core's stand-in runs the probe
      root) run=("$py" "$probe") ;;
    esac
    expect "$1: $who $proto $host:$port" "$wanted" "$("${run[@]}" "$proto" "$host" "$port")"
  done
}
# Held closed (no core to go to): the user's TCP and UDP are refused, DNS to anywhere first;
# the same destinations pass, and the core and other users are untouched.
closed_cases='user tcp 203.0.113.7 80 ECONNREFUSED
user udp 192.0.2.53 53 EPERM
user udp 127.0.0.53 53 EPERM
user udp 203.0.113.7 5000 EPERM
user udp 2001:db8:7::7 5000 EPERM
user tcp 2001:db8:7::7 80 ECONNREFUSED
user tcp 10.1.2.3 80 direct
user udp 10.1.2.3 5000 udp
user tcp 127.0.0.1 80 direct
core tcp 203.0.113.7 80 direct
core udp 203.0.113.7 5000 udp
other udp 203.0.113.7 5000 udp
root tcp 203.0.113.7 80 direct'

probes open <<'CASES'
user tcp 203.0.113.7 80 redirected
core tcp 203.0.113.7 80 direct
root tcp 203.0.113.7 80 direct
user tcp 10.1.2.3 80 direct
user tcp 127.0.0.1 80 direct
user udp 192.0.2.53 53 dns
user tcp 2001:db8:7::7 80 ECONNREFUSED
core tcp 2001:db8:7::7 80 direct6
root tcp 2001:db8:7::7 80 direct6
user udp 127.0.0.53 53 dns
root udp 127.0.0.53 53 stub
user udp 203.0.113.7 443 EPERM
user udp 2001:db8:7::7 443 EPERM
user udp 10.1.2.3 443 quic
core udp 203.0.113.7 443 quic
core udp 2001:db8:7::7 443 quic6
other udp 203.0.113.7 443 quic
other tcp 203.0.113.7 80 direct
user tcp 127.0.0.1 10808 ECONNREFUSED
other tcp 127.0.0.1 10808 ECONNREFUSED
root tcp 127.0.0.1 10808 ECONNREFUSED
root udp 127.0.0.1 10853 ECONNREFUSED
user udp 203.0.113.7 5000 udp
CASES

# The launcher: the group as real and effective gid, and SIGTERM when its parent dies.
"${as_user[@]}" sh -c 'cd "$2" && printf "%s" "{\"probe\": [\"gid-and-term\", \"$1\"]}" > config.json && { "$0" $$ & wait; }' \
  "$work/vorlune-core-group" "$work/user/launched" "$work/user/core" & parent=$!
for _ in $(seq 50); do [ -s "$work/user/launched" ] && break; sleep 0.1; done
expect "launched gids" "$core_gid $core_gid $core_gid" "$(awk '/^Gid:/ {print $2, $3, $4}' "$work/user/launched")"
kill -9 $parent && { wait $parent 2>/dev/null || true; }
for _ in $(seq 30); do grep -q TERM "$work/user/launched" && break; sleep 0.1; done
expect "SIGTERM when the parent dies" TERM "$(grep -o TERM "$work/user/launched" || true)"

# Only the core beside it, reading the configuration it was handed, with nothing of the
# caller's environment but its assets' place.
launch "$work/vorlune-core-group" own '{}' "$work/user/core" && status=0 || status=$?
expect "the core's exit" 0 $status
expect "the core's arguments" "-config stdin:" "$(cat "$work/user/core/core.args")"
expect "the core's environment" "PATH=/usr/bin:/bin V2RAY_LOCATION_ASSET=$work/user/core" \
  "$(grep -v '^PWD=' "$work/user/core/core.env" | sort | tr '\n' ' ' | sed 's/ $//')"

# CAP_NET_ADMIN, as the core's one capability, only for a TPROXY inbound on loopback.
tproxy_inbound='{"protocol": "dokodemo-door", "listen": "::1", "port": 1, "streamSettings": {"sockopt": {"tproxy": "tproxy"}}}'
while IFS='|' read -r what inbound wanted; do
  launch "$work/vorlune-core-group" own "{\"probe\": [\"caps\", \"caps\"], \"inbounds\": [$inbound]}" >/dev/null 2>&1
  expect "capabilities, $what" "$wanted" "$(awk '{print $2}' "$work/user/core/caps" | tr '\n' ' ')"
  rm -f "$work/user/core/caps"
done <<CASES
TPROXY|$tproxy_inbound|0000000000001000 0000000000001000 
no TPROXY|{"protocol": "socks", "port": 1}|0000000000000000 0000000000000000 
CASES

# Copies of the launcher where the core beside it is not root's alone, or missing, or the
# launcher lacks the file capability.
for place in open notroot nocore nocap; do
  mkdir "$work/$place" && cp -p "$work/vorlune-core-group" "$work/$place/"
  [ $place = nocore ] || cp -p "$work/v2ray-core" "$work/$place/"
done
chmod 2755 "$work"/*/vorlune-core-group
chmod 777 "$work/open"
chown $user "$work/notroot/v2ray-core"
setcap -r "$work/nocap/vorlune-core-group" 2>/dev/null || true
for place in open notroot nocore; do setcap cap_net_admin+p "$work/$place/vorlune-core-group"; done

# The launcher's refusals: launcher, the parent pid it is given ("own": its real one), and the
# configuration. The core's arguments are its own: a program named after the pid is not run.
while IFS='|' read -r launcher parent config wanted; do
  got=$(launch "$launcher" "$parent" "$config" 2>/dev/null && echo 0 || echo $?)
  expect "launcher $launcher $parent $config" "$wanted" "$got"
done <<CASES
$core_group|own|{}|126
$work/vorlune-core-group|own|{}|0
$work/vorlune-core-group|1|{}|1
$work/open/vorlune-core-group|own|{}|126
$work/notroot/vorlune-core-group|own|{}|126
$work/nocore/vorlune-core-group|own|{}|127
$work/nocap/vorlune-core-group|own|{}|0
$work/nocap/vorlune-core-group|own|{"inbounds": [$tproxy_inbound]}|126
$work/vorlune-core-group|own|{"outbounds": [{"streamSettings": {"sockopt": {"mark": 1}}}]}|3
$work/vorlune-core-group|own|{"inbounds": [|3
CASES
got=$("${as_user[@]}" sh -c 'cd "$1" && echo "{}" > config.json && "$0" $$ /bin/false; echo $?' \
  "$work/vorlune-core-group" "$work/user/core")
expect "a program named after the pid is not run" "0 -config stdin:" "$got $(cat "$work/user/core/core.args")"

# The table goes with the client, however the client ends.
kill -9 $holder_pid && { wait $holder_pid 2>/dev/null || true; }
expect "table after the client is killed" gone "$(gone_within_a_second)"
wait $helper_pid && status=0 || status=$?
expect "helper exit after its stdin closed" 0 $status
apply
kill -TERM $helper_pid
expect "table after SIGTERM" gone "$(gone_within_a_second)"
wait $helper_pid && status=0 || status=$?
expect "helper exit after SIGTERM" 0 $status
kill $holder_pid && { wait $holder_pid 2>/dev/null || true; }
apply
kill -QUIT $helper_pid
expect "table after SIGQUIT" gone "$(gone_within_a_second)"
kill $holder_pid && { wait $holder_pid 2>/dev/null || true; }

# Two users' tables side by side: each user reaches only their own.
apply $other && other_helper=$helper_pid other_holder=$holder_pid
apply
expect "another user's remove of this user's table" 3 \
  "$(PKEXEC_UID=$other "$helper" remove $user 2>/dev/null; echo $?)"
expect "the other's own remove" 0 "$(PKEXEC_UID=$other "$helper" remove $other; echo $?)"
expect "the other's table" absent "$(table_exists $other && echo present || echo absent)"
expect "this user's table beside it" present "$(table_exists && echo present || echo absent)"
kill $holder_pid $other_holder && { wait $holder_pid $other_holder $helper_pid $other_helper 2>/dev/null || true; }

# One authorisation for a whole run of the client: lines on stdin remove the table and put it
# back; a bad line changes nothing; the end of stdin removes it as ever.
coproc SERVED { PKEXEC_UID=$user "$helper" apply $user $tcp_port $dns_port 2>/dev/null; }
served_pid=$SERVED_PID && pids+=($served_pid)
say() { # line -> the answer and whether the table is there
  [ -n "$1" ] && echo "$1" >&"${SERVED[1]}"
  local reply=none
  read -r -t 5 reply <&"${SERVED[0]}" || true
  echo "$reply $(table_exists && echo present || echo absent)"
}
while IFS='|' read -r line wanted; do
  expect "served: '$line'" "$wanted" "$(say "$line")"
done <<CASES
|applied present
remove|removed absent
remove|removed absent
apply $tcp_port $dns_port|applied present
close|closed present
close|closed present
apply $tcp_port $dns_port|applied present
apply $tcp_port $dns_port keep|failed 2 present
apply 0 $dns_port|failed 2 present
apply $tcp_port|failed 2 present
status|failed 2 present
$(printf 'x%.0s' $(seq 100))|failed 2 present
apply $tcp_port $dns_port|applied present
CASES
exec {SERVED[1]}>&-
expect "served: table after stdin closed" gone "$(gone_within_a_second)"
wait $served_pid && status=0 || status=$?
expect "served: helper exit" 0 $status

# Held closed through the served helper, then open again.
coproc SERVED { PKEXEC_UID=$user "$helper" apply $user $tcp_port $dns_port 2>/dev/null; }
served_pid=$SERVED_PID && pids+=($served_pid)
expect "closing: applied" "applied present" "$(say "")"
expect "closing: close" "closed present" "$(say close)"
probes closed <<<"$closed_cases"
expect "closing: apply again" "applied present" "$(say "apply $tcp_port $dns_port")"
probes "open again" <<'CASES'
user tcp 203.0.113.7 80 redirected
user udp 192.0.2.53 53 dns
CASES
# "hold": a client that goes without a word leaves the table closed, not open and not gone ...
expect "hold: apply" "applied present" "$(say "apply $tcp_port $dns_port hold")"
exec {SERVED[1]}>&-
wait $served_pid && status=0 || status=$?
expect "hold: helper exit after stdin closed" 0 $status
expect "hold: table after the client went" present "$(table_exists && echo present || echo absent)"
probes "left closed" <<<"$closed_cases"
# ... until the next start of the client removes it.
expect "hold: removed by the next start" 0 "$(PKEXEC_UID=$user "$helper" remove $user; echo $?)"
# A signal is the same; a "remove" forgets the hold (the user's disconnect).
apply_args="$tcp_port $dns_port hold"
PKEXEC_UID=$user "$helper" apply $user $apply_args < /dev/null > /dev/null
expect "hold on the command line, then stdin ends" present "$(table_exists && echo present || echo absent)"
PKEXEC_UID=$user "$helper" remove $user
coproc SERVED { PKEXEC_UID=$user "$helper" apply $user $tcp_port $dns_port hold 2>/dev/null; }
served_pid=$SERVED_PID && pids+=($served_pid)
expect "hold, then remove: applied" "applied present" "$(say "")"
expect "hold, then remove: removed" "removed absent" "$(say remove)"
expect "hold, then remove: apply" "applied present" "$(say "apply $tcp_port $dns_port")"
kill -TERM $served_pid && { wait $served_pid 2>/dev/null || true; }
expect "hold forgotten: table after SIGTERM" gone "$(gone_within_a_second)"

# TPROXY: the user's TCP and UDP, IPv4 and IPv6, QUIC too, reach the core's transparent sockets
# with their destinations; DNS still goes to its port; the rest passes as before. Marked packets
# come back in through the user's policy rules, which go with the table.
serve tproxy 127.0.0.1 $tproxy_port tproxied
serve tproxy ::1 $tproxy_port tproxied6
marked_rules() { { ip -4 rule list; ip -6 rule list; } | grep -c "fwmark 0x7f00fffe lookup 22084" || true; }
coproc SERVED { PKEXEC_UID=$user "$helper" apply $user $tproxy_port $dns_port tproxy 2>/dev/null; }
served_pid=$SERVED_PID && pids+=($served_pid)
expect "tproxy: applied" "applied present" "$(say "")"
expect "tproxy: policy rules, IPv4 and IPv6" 2 "$(marked_rules)"
tproxy_cases='user tcp 203.0.113.7 80 tproxied
user tcp 192.0.2.99 80 tproxied
user udp 192.0.2.99 5000 tproxied
user udp 2001:db8:99::9 5000 tproxied6
user tcp 2001:db8:7::7 80 tproxied6
user udp 203.0.113.7 5000 tproxied
user udp 2001:db8:7::7 5000 tproxied6
user udp 203.0.113.7 443 tproxied
user udp 2001:db8:7::7 443 tproxied6
user udp 192.0.2.53 53 dns
user udp 127.0.0.53 53 dns
user tcp 10.1.2.3 80 direct
user udp 10.1.2.3 5000 udp
user tcp 127.0.0.1 80 direct
core tcp 203.0.113.7 80 direct
core udp 2001:db8:7::7 5000 udp
other udp 203.0.113.7 5000 udp
other tcp 2001:db8:7::7 80 direct6
root udp 203.0.113.7 443 quic
user tcp 127.0.0.1 10810 ECONNREFUSED
other udp 127.0.0.1 10810 ECONNREFUSED
user udp ::1 10810 ECONNREFUSED'
probes tproxy <<<"$tproxy_cases"
# Without its policy rule a marked packet is dropped, never sent around the line.
ip -4 rule del fwmark 0x7f00fffe lookup 22084
probes "tproxy, its rule gone" <<'CASES'
user udp 192.0.2.99 5000 EPERM
user tcp 192.0.2.99 80 timeout
user udp 2001:db8:99::9 5000 tproxied6
CASES
expect "tproxy: close" "closed present" "$(say close)"
probes "tproxy, closed" <<<"$closed_cases"
expect "tproxy: apply again" "applied present" "$(say "apply $tproxy_port $dns_port tproxy")"
expect "tproxy: policy rules again, once each" 2 "$(marked_rules)"
probes "tproxy again" <<<"$tproxy_cases"
expect "tproxy: to the redirect" "applied present" "$(say "apply $tcp_port $dns_port")"
expect "tproxy: no policy rules with the redirect" 0 "$(marked_rules)"
expect "tproxy: and back" "applied present" "$(say "apply $tproxy_port $dns_port tproxy hold")"
exec {SERVED[1]}>&-
wait $served_pid && status=0 || status=$?
expect "tproxy: helper exit" 0 $status
expect "tproxy: left closed (hold)" present "$(table_exists && echo present || echo absent)"
expect "tproxy: no policy rules once closed" 0 "$(marked_rules)"
PKEXEC_UID=$user "$helper" remove $user

expect "status when absent" "absent 6" "$(PKEXEC_UID=$user "$helper" status $user) $?"
for round in 1 2; do
  PKEXEC_UID=$user "$helper" remove $user && status=0 || status=$?
  expect "remove, round $round" 0 $status
done

[ $failures -eq 0 ] && echo "all transparent-mode checks passed"
exit $((failures > 0))
