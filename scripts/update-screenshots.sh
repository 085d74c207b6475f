#!/usr/bin/env bash
# Copies the screenshots the AppStream metainfo names from the end-to-end tests' shots
# (build/e2e-shots, made by ./scripts/test.sh) into packaging/screenshots/, where they are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
for name in $(grep -o '@VORLUNE_SCREENSHOT_URL@[^<]*' packaging/vorlune.metainfo.xml.in | cut -d@ -f3); do
  cp "build/e2e-shots/$name" "packaging/screenshots/$name"
done
