#!/usr/bin/env bash
# Configures and builds the program and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# VELMORA_WERROR=ON (as the test script sets it) makes every compiler warning an error.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR="${VELMORA_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
