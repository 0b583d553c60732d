#!/usr/bin/env bash
# The system recogniser's latency and CPU share over a minute of generated speech, through a
# private sound server. Usage: bench/speech-latency.sh [--quick] [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
quick=()
if [[ ${1:-} == --quick ]]; then quick=(--quick); shift; fi
build=${1:-build}
cmake --build "$build" --target speech_latency_bench >/dev/null
exec "$build/bin/speech_latency_bench" "${quick[@]}"
