#!/usr/bin/env bash
# Configures and builds the program and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# VELMORA_WERROR=ON (as the test script sets it) makes every compiler warning an error.
# VELMORA_CLOUD (e.g. http://127.0.0.1:8787) is the cloud service's origin built into the pages.
# VELMORA_BENCHES=1 builds the benchmarks' own programs too (the test command runs them).
# VELMORA_WEB_TYPECHECK=OFF builds the pages without checking their types first (for a caller that
# checks them itself, as the test command does).
# Compiles go through ccache when it is installed, with its cache in the user's cache folder and
# paths taken relative to the checkout, so another clone on the same machine reuses the objects.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR="${VELMORA_WERROR:-OFF}" \
  -DVELMORA_CLOUD="${VELMORA_CLOUD:-}" \
  -DVELMORA_WEB_TYPECHECK="${VELMORA_WEB_TYPECHECK:-ON}" \
  -DVELMORA_BENCHES="$([ "${VELMORA_BENCHES:-}" = 1 ] && echo ON || echo OFF)" "${launcher[@]}" >/dev/null
cmake --build build -j"${VELMORA_JOBS:-$(nproc)}"
