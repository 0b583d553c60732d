#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests, the page tests,
# and the whole program end to end on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

status=0
echo "== Native tests"
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

echo "== Page tests"
npx tsc --noEmit -p tsconfig.json || status=1
npx vitest run || status=1

echo "== Benchmarks, quick: project edits"
# The quick run proves the benchmark still runs and prints its figures; speed is read from full runs.
bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-edits.ts', { configFile: false })") \
  && grep -q "projectProblems" <<<"$bench_out" && tail -8 <<<"$bench_out" || status=1

echo "== Pages in Chromium"
npx vitest run -c tests/pages/vitest.config.ts || status=1

echo "== Benchmarks, quick: voice follow"
BENCH_QUICK=1 node --input-type=module -e \
  "await (await import('vite')).runnerImport('./bench/voice-follow/run.ts', { configFile: false })" \
  | tail -2 || status=1

echo "== The program, end to end"
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx vitest run -c tests/e2e/vitest.config.ts' || status=1

exit $status
