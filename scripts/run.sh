#!/usr/bin/env bash
# Builds the client and runs it against the demo service on 127.0.0.1:18199, starting the demo
# service when it is not running already and stopping it again when the client exits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh vorlune vorlune-demo-service
demo_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null; then
  build/bin/vorlune-demo-service --port 18199 &
  demo_pid=$!
  trap 'kill "$demo_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/18199) 2>/dev/null && break; sleep 0.1; done
fi
build/bin/vorlune
