#!/usr/bin/env bash
# Builds the program and runs the main job on a fresh copy of the example node.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
rm -rf out/node && mkdir -p out && cp -r examples/node out/node
if [ -x build/bin/tessera ]; then
  build/bin/tessera TOSS ANNOUNCE SCAN -CONFIG "$PWD/out/node"
  echo "--- log"; cat out/node/log/tessera.log 2>/dev/null || true
else
  echo "the tessera program is not built yet"
fi
