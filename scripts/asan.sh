#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) and runs the
# unit and QML tests there; any report fails the run. Qt itself stays uninstrumented.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build build-asan --parallel "$(nproc)"
ctest --preset asan --parallel 2 --timeout 600
