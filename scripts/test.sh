#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests, the page tests,
# and the whole program end to end on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
VELMORA_WERROR=ON scripts/build.sh

# Everything printed is kept, so the lines that tell why a step failed can be repeated at the end.
log=$(mktemp)
exec > >(tee "$log") 2>&1

status=0
failed=()
current=""
# Each step's header names it; a failing step is listed again at the very end, where a log cut to
# its last lines still shows it.
section() { current="$1"; echo "== $1"; }
fail() { status=1; failed+=("$current"); }
section "Native tests"
(cd build && ctest --output-on-failure -j"$(nproc)") || fail

section "Benchmarks, quick"
bench/live-fanout --quick || fail

section "Page tests"
npx tsc --noEmit -p tsconfig.json || fail
npx vitest run || fail

section "Benchmarks, quick: project edits"
# The quick run proves the benchmark still runs and prints its figures; speed is read from full runs.
bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-edits.ts', { configFile: false })") \
  && grep -q "projectProblems" <<<"$bench_out" && tail -8 <<<"$bench_out" || fail

section "Benchmarks, quick: voice follower, FFmpeg driver, recogniser latency"
bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/follower.bench.ts', { configFile: false })") \
  && grep -q "update() p99" <<<"$bench_out" && tail -2 <<<"$bench_out" || fail
bench_out=$(npx tsx bench/ffmpeg-transcode.ts --quick) && grep -q "^median: driver" <<<"$bench_out" \
  && tail -2 <<<"$bench_out" || fail
bench_out=$(bench/speech-latency.sh --quick) && grep -q "^speech bench:" <<<"$bench_out" \
  && echo "$bench_out" || fail

section "Benchmarks, quick: library tree"
bench_out=$(LIBRARY_TREE_BENCH=quick node --input-type=module -e "await (await import('vite')).runnerImport('./bench/library-tree.ts', { configFile: false })") \
  && grep -q "building the trees" <<<"$bench_out" && echo "$bench_out" || fail

section "Benchmarks, quick: crash-message scrubbing"
bench_out=$(npx tsx bench/crash-scrub.ts --quick) && grep -q "^worst ratio" <<<"$bench_out" && tail -1 <<<"$bench_out" || fail

section "Benchmarks, quick: saving a cut recording"
bench_out=$(CUT_SAVE_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/cut-save.ts', { configFile: false })") \
  && grep -q "two passes): median page" <<<"$bench_out" && echo "$bench_out" || fail

section "Benchmarks, quick: the first changed sound of the preview"
bench_out=$(SOUND_PREVIEW_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/sound-preview.ts', { configFile: false })") \
  && grep -q "^first changed sound: median page" <<<"$bench_out" && echo "$bench_out" || fail

section "The cloud client against velmora-cloud"
npx vitest run -c tests/cloud-client/vitest.config.ts || fail

section "The cloud service over HTTP"
npx vitest run -c tests/cloud/vitest.config.ts || fail

section "Benchmarks, quick: cloud load"
bench_out=$(bench/cloud-load/run.sh --quick) && grep -q "health vs nginx" <<<"$bench_out" \
  && echo "$bench_out" || fail

section "Pages in Chromium"
npx vitest run -c tests/pages/vitest.config.ts || fail

section "Benchmarks, quick: voice follow"
BENCH_QUICK=1 node --input-type=module -e \
  "await (await import('vite')).runnerImport('./bench/voice-follow/run.ts', { configFile: false })" \
  | tail -2 || fail

section "Benchmarks, quick: captions"
bench_out=$(npx tsx bench/captions.ts --quick) \
  && grep -q "^decode: median" <<<"$bench_out" && tail -6 <<<"$bench_out" || fail

section "The program, end to end"
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx vitest run -c tests/e2e/vitest.config.ts' || fail

section "Benchmarks, quick runs (they check that each still runs and prints its figures)"
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx tsx bench/startup-ipc.ts --quick && npx tsx bench/library.ts --quick --app' || fail

section "Benchmarks, quick: update download"
bench_out=$(xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx tsx bench/update-download.ts --quick') && grep -q "^updater/curl throughput" <<<"$bench_out" \
  && tail -3 <<<"$bench_out" || fail

section "Benchmarks, quick: upload in parts"
bench_out=$(xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx tsx bench/upload/run.ts --quick') && grep -q "^program/curl throughput" <<<"$bench_out" \
  && grep -q "^web process growth" <<<"$bench_out" && tail -5 <<<"$bench_out" || fail

section "Web recorder benchmark, quick"
bench_out=$(xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx tsx bench/web-recorder.ts --quick') && grep -q "frames in file" <<<"$bench_out" \
  && echo "$bench_out" || fail

section "Benchmarks, quick: screen recording"
bench_out=$(bench/screen-record/run.sh --quick) && grep -q "CPU ratio" <<<"$bench_out" \
  && echo "$bench_out" || fail

section "Benchmarks, quick: live screen recording"
bench_out=$(bench/screen-live/run.sh --quick) && grep -q "capture to sink" <<<"$bench_out" \
  && echo "$bench_out" || fail

section "Benchmarks, quick: prompter view"
bench_out=$(xvfb-run -a -s "-screen 0 1920x1080x24" sh -c \
  'openbox >/dev/null 2>&1 & npx tsx bench/prompter-view.ts --quick') \
  && grep -q "page work per step" <<<"$bench_out" && tail -14 <<<"$bench_out" || fail

if ((status != 0)); then
  echo "== FAILED steps:"
  printf '   - %s\n' "${failed[@]}"
  echo "== Failure lines from the whole run:"
  grep -aE "FAIL|Failed|failed|✗| × |AssertionError|Error:|error:" "$log" | grep -avE "0 failed|^== |^   - |Passed|✓" | tail -60 || true
fi
exit $status
