#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests, the page tests,
# and the whole program end to end on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

# One temporary folder for the whole run, with a short path (sockets live in it), removed at the
# end: nothing a run leaves behind meets the next run or another run beside it.
run_tmp=$(mktemp -d /tmp/vt.XXXXXX)
export TMPDIR=$run_tmp
# Tests reach no outside address: the update check of every program a test starts goes to a
# loopback port where nothing listens (the updates tests name their own service).
export VELMORA_UPDATE_ENDPOINT=http://127.0.0.1:9/updates/latest.json

# Everything printed is kept, so the lines that tell why a step failed can be repeated at the end.
log=$run_tmp/test.log
exec > >(tee "$log") 2>&1

status=0
failed=()
current="Set-up"
# Each step's header names it; a failing step is listed again at the very end, where a log cut to
# its last lines still shows it.
section() { current="$1"; echo "== $1 (at $(date +%T), ${SECONDS} s into the run)"; }
fail() {
  status=1
  failed+=("$current")
  if [[ -n ${lane_failures:-} ]]; then echo "$current" >>"$lane_failures"; fi
}

# The closing summary: the failed steps, then each failing test with the first line of its error.
# It runs however the script ends, so a set-up or build that stops the run is named too.
summary() {
  local code=$?
  ((code != 0 && status == 0)) && failed+=("$current (stopped the run, exit $code)")
  if ((${#failed[@]})); then
    echo "== FAILED steps:"
    printf '   - %s\n' "${failed[@]}"
    echo "== Failing tests, each with the first line of its error:"
    sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
      /^ ?FAIL / && !seen[$0]++ { print "   " $0; want = 1; next }
      want && NF { sub(/^ +/, ""); print "       " $0; want = 0 }
      /\*\*\*Failed|\(Failed\)|\*\*\*Timeout|\*\*\*Exception/ && !seen[$0]++ { print "   " $0 }
    ' | head -80
    echo "== Where each test that ran out of time was held:"
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -a "^Still running when" | awk '!seen[$0]++' | tail -20 || true
    echo "== Other failure lines from the whole run:"
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -aE "Error:|error:|AssertionError|ENOENT" \
      | grep -avE "^== |^   " | awk '!seen[$0]++' | tail -30 || true
  fi
  # Lanes still going when the run stops early end with it, with everything they started.
  for pid in "${lane_pids[@]}"; do end_tree "$pid"; done
  for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 0.2
  rm -rf "$run_tmp"
  ((code != 0)) && exit "$code"
  exit $status
}
end_tree() {
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
lane_pids=()
display_pids=()
trap summary EXIT

scripts/setup.sh

# Every program the tests start must be there before anything runs, or a test far down the run
# fails on a missing program after the build and half an hour of other tests.
absent=()
while read -r program package; do
  if [[ $program == */* ]]; then compgen -G "$program" >/dev/null && continue
  else command -v "$program" >/dev/null && continue; fi
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    absent+=("$program (its package $package is installed, but the program isn't on the PATH: $PATH)")
  else
    absent+=("$program (Debian package $package)")
  fi
done < <(grep -v '^#' scripts/test-programs.txt)
if ((${#absent[@]})); then
  echo "The tests start programs that this machine lacks; install them (or add them to the PATH) and run again:"
  printf '  %s\n' "${absent[@]}"
  exit 1
fi

current="Build"
VELMORA_WERROR=ON VELMORA_BENCHES=1 scripts/build.sh

# Steps that share nothing run side by side in lanes where the machine has the processors for it:
# a lane beside this one writes its output to a file, printed whole once the lane ends, and its
# failed steps join the summary. On a smaller machine (or with VELMORA_TEST_LANES=0) each lane runs
# here, one after another, in the same order.
lanes=1
(( $(nproc) < 6 )) && lanes=0
[[ -n ${VELMORA_TEST_LANES:-} ]] && lanes=$VELMORA_TEST_LANES
lane_names=()
# Set inside a lane beside this one: where its failed steps are written for the summary.
lane_failures=""
start_lane() {
  local name=$1
  shift
  if ((lanes == 0)); then "$@"; return 0; fi
  echo "== Lane \"$name\" started beside this one; its output follows when it ends"
  (
    lane_failures=$run_tmp/lane-$name.failed
    : >"$lane_failures"
    "$@" || echo "$current (the lane stopped, exit $?)" >>"$lane_failures"
  ) >"$run_tmp/lane-$name.log" 2>&1 &
  lane_pids+=($!)
  lane_names+=("$name")
}
join_lanes() {
  local i name step
  for i in "${!lane_pids[@]}"; do
    name=${lane_names[$i]}
    section "Lane \"$name\" (waiting for it to end)"
    wait "${lane_pids[$i]}" || true
    cat "$run_tmp/lane-$name.log"
    while read -r step; do
      [[ -n $step ]] && { status=1; failed+=("$step"); }
    done <"$run_tmp/lane-$name.failed"
  done
  lane_pids=()
  lane_names=()
}

native_tests() {
  section "Native tests"
  (cd build && ctest --output-on-failure -j"$(nproc)") || fail

  section "Benchmarks, quick"
  bench/live-fanout --quick || fail
  bench/caption-mux --quick || fail
}

# The quick benchmarks only check that each benchmark still runs and prints its figures; speed is
# read from full runs, on a quiet machine.
benchmarks_without_windows() {
  section "Benchmarks, quick: project edits"
  bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-edits.ts', { configFile: false })") \
    && grep -q "projectProblems" <<<"$bench_out" && tail -8 <<<"$bench_out" || fail

  section "Benchmarks, quick: voice follower, FFmpeg driver, recogniser latency"
  bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/answers-analysis.ts', { configFile: false })") \
    && grep -q "^analyseAnswers" <<<"$bench_out" && tail -1 <<<"$bench_out" || fail
  bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/stream-cleanup.ts', { configFile: false })") \
    && grep -q "^page clean-up" <<<"$bench_out" && tail -2 <<<"$bench_out" || fail
  bench_out=$(BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/follower.bench.ts', { configFile: false })") \
    && grep -q "update() p99" <<<"$bench_out" && tail -2 <<<"$bench_out" || fail
  bench_out=$(npx tsx bench/ffmpeg-transcode.ts --quick) && grep -q "^median: driver" <<<"$bench_out" \
    && tail -2 <<<"$bench_out" || fail
  bench_out=$(bench/speech-latency.sh --quick) && grep -q "^speech bench:" <<<"$bench_out" \
    && echo "$bench_out" || fail
  bench_out=$(bench/whisper-speech/run.sh --quick) && grep -q "^whisper speech bench: done" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: library tree"
  bench_out=$(LIBRARY_TREE_BENCH=quick node --input-type=module -e "await (await import('vite')).runnerImport('./bench/library-tree.ts', { configFile: false })") \
    && grep -q "building the trees" <<<"$bench_out" && echo "$bench_out" || fail

  section "Benchmarks, quick: crash-message scrubbing"
  bench_out=$(npx tsx bench/crash-scrub.ts --quick) && grep -q "^worst ratio" <<<"$bench_out" && tail -1 <<<"$bench_out" || fail

  section "Benchmarks, quick: saving a cut recording"
  bench_out=$(CUT_SAVE_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/cut-save.ts', { configFile: false })") \
    && grep -q "two passes): median page" <<<"$bench_out" && echo "$bench_out" || fail

  section "Benchmarks, quick: thumbnails and waveforms"
  bench_out=$(PREVIEWS_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/previews.ts', { configFile: false })") \
    && grep -q "^previews cached: median" <<<"$bench_out" && grep -q "^previews in Chromium: median" <<<"$bench_out" && tail -4 <<<"$bench_out" || fail

  section "Benchmarks, quick: converting a recording for export"
  bench_out=$(EXPORTS_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/recording-exports.ts', { configFile: false })") \
    && grep -q "^exportCopy " <<<"$bench_out" && tail -3 <<<"$bench_out" || fail

  section "Benchmarks, quick: combining a take"
  bench_out=$(TAKE_COMBINE_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/take-combine.ts', { configFile: false })") \
    && grep -q "^take combine: median page" <<<"$bench_out" && tail -1 <<<"$bench_out" || fail

  section "Benchmarks, quick: exporting a project"
  bench_out=$(PROJECT_EXPORT_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-export.ts', { configFile: false })") \
    && grep -q "^join: median page" <<<"$bench_out" && tail -2 <<<"$bench_out" || fail

  section "Benchmarks, quick: rendering a project in the browser"
  bench_out=$(BROWSER_RENDER_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/browser-render.ts', { configFile: false })") \
    && grep -q "^browser render: median" <<<"$bench_out" && tail -1 <<<"$bench_out" || fail

  section "Benchmarks, quick: the first changed sound of the preview"
  bench_out=$(SOUND_PREVIEW_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/sound-preview.ts', { configFile: false })") \
    && grep -q "^first changed sound: median page" <<<"$bench_out" && echo "$bench_out" || fail

  section "Benchmarks, quick: whisper in the browser"
  bench_out=$(npx tsx bench/whisper-browser/run.ts --quick) && grep -q "^whisper browser bench: done" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "The cloud client against velmora-cloud"
  npx vitest run -c tests/cloud-client/vitest.config.ts || fail

  section "The cloud service over HTTP"
  npx vitest run -c tests/cloud/vitest.config.ts || fail

  section "Benchmarks, quick: cloud load"
  bench_out=$(bench/cloud-load/run.sh --quick) && grep -q "health vs nginx" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: Library search"
  bench_out=$(bench/library-search/run.sh --quick) && grep -q "^library search bench: done" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: script review page and its answer"
  bench_out=$(npx tsx bench/script-review/run.ts --quick) && grep -q "^rps ratio" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: relay room"
  bench_out=$(bench/relay/run.sh --quick) && grep -q "state to every guest" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: voice follow"
  BENCH_QUICK=1 node --input-type=module -e \
    "await (await import('vite')).runnerImport('./bench/voice-follow/run.ts', { configFile: false })" \
    | tail -7 || fail

  section "Benchmarks, quick: captions"
  bench_out=$(npx tsx bench/captions.ts --quick) \
    && grep -q "^decode: median" <<<"$bench_out" && tail -6 <<<"$bench_out" || fail

  section "Benchmarks, quick: script keystrokes"
  VITE_CONFIG_NATIVE_IGNORE_WARNING=true npx tsx bench/script-keystroke.ts --quick | tail -3 || fail

}

benchmarks_with_windows() {
  section "Benchmarks, quick runs (they check that each still runs and prints its figures)"
  sh -c \
    'npx tsx bench/startup-ipc.ts --quick && npx tsx bench/library.ts --quick --app' || fail

  section "Benchmarks, quick: reading a photo"
  sh -c 'npx tsx bench/photo-read.ts --quick' | tail -4 || fail

  section "Benchmarks, quick: a take composed live"
  bench_out=$(sh -c \
    'npx tsx bench/compose-take.ts --quick') && grep -q "^compose-take bench: done" <<<"$bench_out" \
    && tail -4 <<<"$bench_out" || fail

  section "Benchmarks, quick: update download"
  bench_out=$(sh -c \
    'npx tsx bench/update-download.ts --quick') && grep -q "^updater/curl throughput" <<<"$bench_out" \
    && tail -3 <<<"$bench_out" || fail

  section "Benchmarks, quick: upload in parts"
  bench_out=$(sh -c \
    'npx tsx bench/upload/run.ts --quick') && grep -q "^program/curl throughput" <<<"$bench_out" \
    && grep -q "^web process growth" <<<"$bench_out" && tail -5 <<<"$bench_out" || fail

  section "Benchmarks, quick: library sync"
  bench_out=$(sh -c \
    'npx tsx bench/sync/run.ts --quick') && grep -q "^second device pulling all" <<<"$bench_out" \
    && grep -q "^web process growth" <<<"$bench_out" && tail -8 <<<"$bench_out" || fail

  section "Benchmarks, quick: publishing a project as a link"
  bench_out=$(sh -c \
    'npx tsx bench/publish/run.ts --quick') && grep -q "^first publish/anchor" <<<"$bench_out" \
    && grep -q "^unchanged publish/plain client" <<<"$bench_out" && tail -5 <<<"$bench_out" || fail

  section "Benchmarks, quick: the project player"
  bench_out=$(timeout --kill-after=30s 10m sh -c \
    'npx tsx bench/project-player.ts --quick') && grep -q "^animation frame interval p95: player" <<<"$bench_out" \
    && tail -3 <<<"$bench_out" || fail

  section "Benchmarks, quick: sync commits on the service"
  bench_out=$(npx tsx bench/sync-service/run.ts --quick) && grep -q '^commit → "changed" p95' <<<"$bench_out" \
    && tail -5 <<<"$bench_out" || fail

  section "Benchmarks, quick: adding files to the library"
  bench_out=$(sh -c \
    'npx tsx bench/import/run.ts --quick') && grep -q "^import of .* by path" <<<"$bench_out" \
    && grep -q "^sorting .* files by path" <<<"$bench_out" && tail -2 <<<"$bench_out" || fail

  section "Web recorder benchmark, quick"
  bench_out=$(sh -c \
    'npx tsx bench/web-recorder.ts --quick') && grep -q "frames in file" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: screen recording"
  bench_out=$(bench/screen-record/run.sh --quick) && grep -q "CPU ratio" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: live screen recording"
  bench_out=$(bench/screen-live/run.sh --quick) && grep -q "capture to sink" <<<"$bench_out" \
    && echo "$bench_out" || fail

  section "Benchmarks, quick: going live from the camera"
  bench_out=$(sh -c \
    'npx tsx bench/go-live/run.ts --quick') \
    && grep -q "^program/by hand to first bytes" <<<"$bench_out" && tail -4 <<<"$bench_out" || fail

  section "Benchmarks, quick: broadcasts through velmora-cloud"
  bench_out=$(sh -c \
    'npx tsx bench/broadcast-latency/run.ts --quick') \
    && grep -q "^program/anchor encode-to-display delay" <<<"$bench_out" && tail -5 <<<"$bench_out" || fail
  bench_out=$(npx tsx bench/broadcast-relay/run.ts --quick) && grep -q "^service tree/bare relays CPU" <<<"$bench_out" \
    && tail -4 <<<"$bench_out" || fail
}

# The last of the benchmarks that open windows: they run after the benchmarks that open none, in
# that lane, which ends minutes before the other.
late_benchmarks_with_windows() {
  section "Benchmarks, quick: prompter view"
  bench_out=$(sh -c \
    'npx tsx bench/prompter-view.ts --quick') \
    && grep -q "page work per step" <<<"$bench_out" && tail -14 <<<"$bench_out" || fail

  section "Benchmarks, quick: following a voice in the program"
  bench_out=$(npx tsx bench/prompter-follow.ts --quick) \
    && grep -q "^first paragraph: longest stretch" <<<"$bench_out" && echo "$bench_out" || fail

  section "Benchmarks, quick: project timeline and step graph"
  bench_out=$(sh -c \
    'npx tsx bench/timeline.ts --quick') \
    && grep -q "^timeline bench: worst p95 ratio" <<<"$bench_out" && tail -7 <<<"$bench_out" || fail

  section "Benchmarks, quick: drawing"
  bench_out=$(sh -c \
    'npx tsx bench/draw/run.ts --quick') \
    && grep -q "^big drawing" <<<"$bench_out" && tail -5 <<<"$bench_out" || fail
}

start_lane "native" native_tests
section "Page tests"
# The pages' layers: a forbidden import is printed with the rule it breaks.
npx depcruise web --config .dependency-cruiser.cjs --output-type err || fail
npx tsc --noEmit -p tsconfig.json || fail
npx vitest run || fail
join_lanes

# Virtual displays, each with its window manager, for the steps from here on that open windows;
# they end with the run. A lane beside another has a display of its own, so one lane's windows
# never cover or take the focus from another's. (The end-to-end files that run side by side and
# the screen-recording benchmarks start displays of their own, whose size and content they control.)
section "Virtual displays"
start_display() {
  local file
  file=$(mktemp "$run_tmp/display.XXXXXX")
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$file" >/dev/null 2>&1 &
  display_pids+=($!)
  for _ in $(seq 300); do [[ -s $file ]] && break; sleep 0.1; done
  [[ -s $file ]] || { echo "Xvfb didn't start"; exit 1; }
  new_display=":$(head -1 "$file")"
  DISPLAY=$new_display openbox >/dev/null 2>&1 &
  display_pids+=($!)
}
start_display
display=$new_display
start_display
second_display=$new_display
echo "displays $display $second_display"

# The Chromium page tests spend most of their time waiting on pages, not working, so the quick
# benchmarks run beside them; the program's end-to-end tests come after, on a machine to themselves.
benchmarks_lane() {
  benchmarks_without_windows
  DISPLAY=$second_display late_benchmarks_with_windows
}
start_lane "benchmarks" benchmarks_lane
DISPLAY=$display start_lane "window-benchmarks" benchmarks_with_windows
section "Pages in Chromium"
npx vitest run -c tests/pages/vitest.config.ts || fail
join_lanes

export DISPLAY=$display
section "The program, end to end"
# A bound on the whole step: a run that hangs fails here, with the files that finished printed,
# instead of holding the test command until whoever runs it gives up.
timeout --kill-after=30s 45m sh -c \
  'npx vitest run -c tests/e2e/vitest.config.ts' || fail

exit $status
