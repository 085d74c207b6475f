#!/usr/bin/env bash
# The client's benchmark, each figure against its floor measured in the same run (median of
# alternating runs; every run's figure beside it), against the demo service, the real core and
# real gsettings in the session's own D-Bus:
#   start-up to the first window, and memory once the home screen has loaded, against a bare Qt
#   Quick Material window of the same size (bench/bare) drawn by the renderer the client picks
#   (the other renderer's floor on a line of its own; the font files' share of the memory on
#   another); from the click on the power button to the
#   first request an application following the system proxy gets through the core, against the
#   core copied and started by hand, and to the connected look; the longest UI stall from that
#   click to 3 s after the click that disconnects; the time the line list page takes to show
#   10 000 lines.
# Usage: bench/run.sh [runs]   (default 5). Prints figures; it is not a test.
# VORLUNE_BENCH_BUILD=<build dir> measures the client built there (default build/), so that two
# builds can be run in turn under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
if [ -z "${VORLUNE_IN_DESKTOP:-}" ]; then
  scripts/build.sh vorlune vorlune-demo-service vorlune-bench-bare vorlune-bench-connect >/dev/null
  exec tests/e2e/run-in-desktop.sh "$0" "$@"
fi
build=$(realpath "${VORLUNE_BENCH_BUILD:-build}")
bin=$build/bin
export VORLUNE_BUILD_DIR=$build PYTHONDONTWRITEBYTECODE=1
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

# Until the window with this title is mapped, then the resident memory two seconds later, and the
# part of it that is font files' pages: clean and shared, but the kernel maps up to 64 KiB around
# each page read, so every glyph drawn from a large CJK font counts.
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
  echo "$shown $(awk '/VmRSS/ {print $2}' "/proc/$pid/status")" \
       "$(awk '/^[0-9a-f]+-[0-9a-f]+ / {font = ($6 ~ /\.(ttf|ttc|otf)$/)} font && /^Rss:/ {s += $2} END {print s + 0}' "/proc/$pid/smaps")"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
# The renderer the client picks (src/app/renderer_choice.cpp): the software one where there is no
# GPU render node it may use, unless the environment names one.
client_renderer=software
if [ -n "${QT_QUICK_BACKEND:-}${QSG_RHI_BACKEND:-}" ]; then
  client_renderer=default
else
  for node in /dev/dri/renderD*; do
    [ -r "$node" ] && [ -w "$node" ] && client_renderer=default
  done
fi
starts=$(mktemp)
out=$(mktemp)
trap 'kill "$demo" 2>/dev/null || true; rm -f "$starts" "$out"' EXIT
for i in $(seq "$runs"); do
  echo "default $(measure '^VorluneVPN_bare$' "$bin/vorlune-bench-bare")" >>"$starts"
  echo "client $(measure '^VorluneVPN_' "$bin/vorlune")" >>"$starts"
  echo "software $(measure '^VorluneVPN_bare$' env QT_QUICK_BACKEND=software "$bin/vorlune-bench-bare")" >>"$starts"
done
kill "$demo"; wait "$demo" 2>/dev/null || true
other_renderer=$([ "$client_renderer" = software ] && echo default || echo software)
figures() { awk -v k="$1" -v c="$2" '$1==k {print $c}' "$starts"; }
client_ms=$(figures client 2 | median)
client_kib=$(figures client 3 | median)
bare_ms=$(figures "$client_renderer" 2 | median)
bare_kib=$(figures "$client_renderer" 3 | median)
client_font_kib=$(figures client 4 | median)
bare_font_kib=$(figures "$client_renderer" 4 | median)
other_ms=$(figures "$other_renderer" 2 | median)
other_kib=$(figures "$other_renderer" 3 | median)
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
runs_of() { figures "$1" "$2" | awk -v d="${3:-1}" '{s = s (NR > 1 ? " " : "") int($1 / d)} END {print s}'; }

launcher=$("$bin/vorlune-bench-connect" "$runs" 2>&1 >/dev/null | tail -1)

for i in $(seq "$runs"); do
  BENCH_OUT=$out /usr/bin/python3 bench/ui_bench.py Connect >/dev/null 2>&1 || echo "connect run $i failed" >&2
done
BENCH_OUT=$out /usr/bin/python3 bench/ui_bench.py LongList >/dev/null 2>&1 || echo "line list run failed" >&2
pick() { # key: the median of that figure over the runs, then every run's
  python3 -c 'import json,sys
v=[d[sys.argv[2]] for d in map(json.loads, open(sys.argv[1])) if d.get(sys.argv[2]) is not None]
print(sorted(v)[(len(v) - 1) // 2] if v else "n/a", " ".join(map(str, v)))' "$out" "$1"
}
read -r request request_runs <<<"$(pick request_ms)"
read -r floor floor_runs <<<"$(pick floor_ms)"
read -r look look_runs <<<"$(pick look_ms)"
read -r stall stall_runs <<<"$(pick stall_ms)"
read -r list _ <<<"$(pick list_ms)"
request_over=$(python3 -c 'import json,sys
d=[d for d in map(json.loads, open(sys.argv[1])) if d.get("request_ms") is not None and d.get("floor_ms") is not None]
v=sorted(x["request_ms"] - x["floor_ms"] for x in d)
print(v[(len(v) - 1) // 2] if v else "n/a")' "$out")

echo "VorluneVPN benchmark, median of $runs runs (each run's figure in brackets)"
printf '%-46s %s\n' "start to first window" "client ${client_ms} ms / bare (${client_renderer} renderer) ${bare_ms} ms = $(ratio "$client_ms" "$bare_ms")x  [$(runs_of client 2) / $(runs_of "$client_renderer" 2)]"
printf '%-46s %s\n' "memory after the home screen loaded" "client $((client_kib / 1024)) MiB / bare $((bare_kib / 1024)) MiB = $(ratio "$client_kib" "$bare_kib")x  [$(runs_of client 3 1024) / $(runs_of "$client_renderer" 3 1024)]"
printf '%-46s %s\n' "  of it, font files' pages" "client $(mib "$client_font_kib") MiB / bare $(mib "$bare_font_kib") MiB"
printf '%-46s %s\n' "  the same against a bare window (${other_renderer})" "start ${other_ms} ms = $(ratio "$client_ms" "$other_ms")x, memory $((other_kib / 1024)) MiB = $(ratio "$client_kib" "$other_kib")x"
printf '%-46s %s\n' "click on connect to first carried request" "client ${request} ms, core copied and started by hand ${floor} ms, difference ${request_over} ms  [${request_runs} / ${floor_runs}]"
printf '%-46s %s\n' "click on connect to the connected look" "${look} ms  [${look_runs}]"
printf '%-46s %s\n' "  the launcher alone" "${launcher#connect latency (median): }"
# The probe logs only stalls longer than a frame (16 ms): 0 is none of them.
printf '%-46s %s\n' "longest UI stall, connect and disconnect" "${stall} ms (goal 16 ms; 0: none over a frame)  [${stall_runs}]"
printf '%-46s %s\n' "line list page shows 10 000 lines" "${list} ms"
