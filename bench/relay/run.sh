#!/usr/bin/env bash
# The relay room's delivery against a bare Boost.Beast broadcaster, both on loopback.
# Usage: bench/relay/run.sh [--quick] [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/../.."
quick=()
if [ "${1:-}" = "--quick" ]; then quick=(--quick); shift; fi
build=${1:-build}
cmake --build "$build" --target relay_bench velmora-cloud >/dev/null
exec "$build/bin/relay_bench" "$build/bin/velmora-cloud" "${quick[@]}"
