#!/usr/bin/env bash
# Builds everything and runs every test: unit, QML and end-to-end (each isolates its own
# desktop session, so the machine's own settings are never touched).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure --parallel 2 --timeout 600
