#!/usr/bin/env bash
# The client's benchmark, each figure as a ratio to its floor measured in the same run (median
# of alternating runs), against the demo service and the real core:
#   start-up to the first window, and memory once the home screen has loaded, against a bare Qt
#   Quick Material window of the same size (bench/bare), drawn as Qt draws by default and by the
#   software renderer (what the client uses without a GPU); connect latency against the core copied
#   and started by hand; the longest UI stall during a connect and a disconnect; the time the line
#   list page takes to show 10 000 lines.
# Usage: bench/run.sh [runs]   (default 5). Prints figures; it is not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
if [ -z "${VORLUNE_IN_DESKTOP:-}" ]; then
  scripts/build.sh vorlune vorlune-demo-service vorlune-bench-bare vorlune-bench-connect >/dev/null
  exec tests/e2e/run-in-desktop.sh "$0" "$@"
fi
bin=$PWD/build/bin
export VORLUNE_BUILD_DIR=$PWD/build PYTHONDONTWRITEBYTECODE=1
median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "n/a")}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "n/a"), a / b}'; }

if (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null; then
  echo "port 18199 is taken: the benchmark starts its own demo service (stop the other one)" >&2
  exit 1
fi
# The client reads its session from the keyring: a demo account's token, as after a login.
"$bin/vorlune-demo-service" --port 18199 >/dev/null &
demo=$!
trap 'kill "$demo" 2>/dev/null || true' EXIT
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null && break; sleep 0.1; done
token=$(python3 -c 'import json,urllib.request as u
r=u.Request("http://127.0.0.1:18199/ssr/ssr-user/login",data=b"{\"email\":\"demo@vorlune.test\",\"passWord\":\"demo123\"}",headers={"content-type":"application/json"})
print(json.load(u.build_opener(u.ProxyHandler({})).open(r))["data"])')
printf '%s' "$token" | secret-tool store --label=VorluneVPN xdg:schema org.qt.keychain user userToken server VorluneVPN type plaintext

# Until the window with this title is mapped, then the resident memory two seconds later.
measure() { # title command...
  local title=$1; shift
  local start pid shown
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    sleep 0.005
    if (( $(date +%s%N) - start > 30000000000 )); then echo "no window: $*" >&2; kill "$pid"; return 1; fi
  done
  shown=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 2
  echo "$shown $(awk '/VmRSS/ {print $2}' "/proc/$pid/status")"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
: >/tmp/vorlune-bench-start
for i in $(seq "$runs"); do
  echo "bare $(measure '^VorluneVPN_bare$' "$bin/vorlune-bench-bare")" >>/tmp/vorlune-bench-start
  echo "client $(measure '^VorluneVPN_' "$bin/vorlune")" >>/tmp/vorlune-bench-start
  # Without a GPU the client draws with the software renderer: the same floor drawn that way too.
  echo "baresw $(measure '^VorluneVPN_bare$' env QT_QUICK_BACKEND=software "$bin/vorlune-bench-bare")" \
    >>/tmp/vorlune-bench-start
done
kill "$demo"; wait "$demo" 2>/dev/null || true; trap - EXIT
client_ms=$(awk '$1=="client" {print $2}' /tmp/vorlune-bench-start | median)
bare_ms=$(awk '$1=="bare" {print $2}' /tmp/vorlune-bench-start | median)
client_kib=$(awk '$1=="client" {print $3}' /tmp/vorlune-bench-start | median)
bare_kib=$(awk '$1=="bare" {print $3}' /tmp/vorlune-bench-start | median)
baresw_ms=$(awk '$1=="baresw" {print $2}' /tmp/vorlune-bench-start | median)
baresw_kib=$(awk '$1=="baresw" {print $3}' /tmp/vorlune-bench-start | median)

connect=$("$bin/vorlune-bench-connect" "$runs" 2>&1 >/dev/null | tail -1)

out=$(mktemp)
for i in $(seq "$runs"); do
  BENCH_OUT=$out /usr/bin/python3 bench/ui_bench.py >/dev/null 2>&1 || echo "ui run $i failed" >&2
done
pick() { # key: the median of that figure over the runs
  python3 -c 'import json,sys; v=sorted(d[sys.argv[2]] for d in map(json.loads, open(sys.argv[1])) if d.get(sys.argv[2]) is not None); print(v[len(v)//2] if v else "n/a")' "$out" "$1"
}
stall=$(pick stall_ms)
# The stall varies much from run to run (the first connect of a fresh profile compiles shaders):
# every run's figure is shown beside the median.
stall_runs=$(python3 -c 'import json,sys; print(" ".join(str(d["stall_ms"]) for d in map(json.loads, open(sys.argv[1])) if "stall_ms" in d))' "$out")
list=$(pick list_ms)
rm -f "$out"

echo "VorluneVPN benchmark, median of $runs runs"
printf '%-44s %s\n' "start to first window" "client ${client_ms} ms / bare ${bare_ms} ms = $(ratio "$client_ms" "$bare_ms")x"
printf '%-44s %s\n' "memory after the home screen loaded" "client $((client_kib / 1024)) MiB / bare $((bare_kib / 1024)) MiB = $(ratio "$client_kib" "$bare_kib")x"
printf '%-44s %s\n' "  the same against a bare window in software" "start ${baresw_ms} ms = $(ratio "$client_ms" "$baresw_ms")x, memory $((baresw_kib / 1024)) MiB = $(ratio "$client_kib" "$baresw_kib")x"
printf '%-44s %s\n' "configuration to first carried request" "${connect#connect latency (median): }"
printf '%-44s %s\n' "longest UI stall, connect and disconnect" "${stall} ms (goal 16 ms; runs: ${stall_runs})"
printf '%-44s %s\n' "line list page shows 10 000 lines" "${list} ms"
