#!/usr/bin/env bash
# The system recogniser's latency and CPU cost over a minute of generated speech, through a
# private sound server; then the same with four recognisers listening at once, as on a loaded
# machine. Usage: bench/speech-latency.sh [--quick] [build folder, default build]
# The quick run reads ten seconds once, to show the benchmark still runs.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=()
if [[ ${1:-} == --quick ]]; then quick=(--quick); shift; fi
build=${1:-build}
cmake --build "$build" --target speech_latency_bench >/dev/null
bench="$build/bin/speech_latency_bench"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((${#quick[@]})); then
  exec "$bench" "${quick[@]}"
fi
"$bench"
echo "four recognisers at once:"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in 1 2 3 4; do "$bench" >"$out/$i" 2>&1 & done
wait
for i in 1 2 3 4; do sed "s/^/  [$i] /" "$out/$i"; done
# The goal is for the median of the four medians.
sed -n 's/.*partial text: median \([0-9-]*\) ms.*/\1/p' "$out"/* | sort -n | awk '{v[NR]=$1} END {if (NR) print "median of the four medians: " v[int((NR+1)/2)] " ms"}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
