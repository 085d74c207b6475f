#!/usr/bin/env bash
# Start-up benchmark: time from launch until the window is mapped, and the client's resident
# memory once its home screen has loaded, over several runs against the demo service. Prints
# figures; it is not a test. Usage: bench/startup.sh [runs] (inside tests/e2e/run-in-desktop.sh
# when there is no display: tests/e2e/run-in-desktop.sh bench/startup.sh 5). Under Xvfb the
# OpenGL renderer is Mesa's llvmpipe, which alone adds ~100 MiB; QT_QUICK_BACKEND=software shows
# the client's own share (measured here: ~150 ms to the window, ~170 MiB vs ~73 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=${VORLUNE_BUILD_DIR:-build}/bin
demo_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null; then
  "$bin/vorlune-demo-service" --port 18199 >/dev/null &
  demo_pid=$!
  trap 'kill "$demo_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null && break; sleep 0.1; done
fi
printf '%-4s %12s %10s\n' run window_ms rss_kib
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin/vorlune" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^VorluneVPN_' >/dev/null 2>&1; do sleep 0.01; done
  shown=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 2 # the panels' first answers are in
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  printf '%-4s %12s %10s\n' "$i" "$shown" "$rss"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
