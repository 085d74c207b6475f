#!/usr/bin/env bash
# Builds the Debian packages into build/package/: vorlune (the client, with its desktop entry)
# and vorlune-demo-service. Install both with: sudo apt-get install ./build/package/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh vorlune_install_files
rm -f build/package/*.deb
cpack --config build/CPackConfig.cmake -B build/package
