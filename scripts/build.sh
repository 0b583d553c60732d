#!/usr/bin/env bash
# Configures and builds the program and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# VELMORA_WERROR=ON (as the test script sets it) makes every compiler warning an error.
# VELMORA_CLOUD (e.g. http://127.0.0.1:8787) is the cloud service's origin built into the pages.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR="${VELMORA_WERROR:-OFF}" \
  -DVELMORA_CLOUD="${VELMORA_CLOUD:-}" >/dev/null
cmake --build build -j"$(nproc)"
