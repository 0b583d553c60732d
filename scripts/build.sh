#!/usr/bin/env bash
# Configures and builds the program and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# VELMORA_WERROR=ON (as the test script sets it) makes every compiler warning an error.
# VELMORA_CLOUD (e.g. http://127.0.0.1:8787) is the cloud service's origin built into the pages.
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
  -DVELMORA_WEB_TYPECHECK="${VELMORA_WEB_TYPECHECK:-ON}" "${launcher[@]}" >/dev/null
cmake --build build -j"${VELMORA_JOBS:-$(nproc)}"
# The benchmarks' own programs stay out of the default build. With VELMORA_BENCHES=1 (the test
# command) they are built here too, side by side and through the compiler cache set up above,
# rather than one at a time as each benchmark starts: built there, every compile in a fresh clone
# missed the cache.
if [ "${VELMORA_BENCHES:-}" = 1 ]; then
  cmake --build build -j"${VELMORA_JOBS:-$(nproc)}" --target live_fanout_bench caption_mux_bench \
    screen_record_bench screen_live_bench speech_latency_bench relay_bench whisper_speech_bench \
    whisper-bench whisper-cli
fi
