#!/usr/bin/env bash
# Builds everything and runs every test: unit, QML and end-to-end (each isolates its own
# desktop session, so the machine's own settings are never touched); then the unit and QML
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and every fuzz target for a
# fixed number of runs (a longer campaign: scripts/fuzz.sh SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure --parallel 2 --timeout 600
scripts/asan.sh
scripts/fuzz.sh --runs 200000
