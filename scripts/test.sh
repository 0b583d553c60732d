#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit tests, the page tests,
# and the whole program end to end on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

# One temporary folder for the whole run, with a short path (sockets live in it), removed at the
# end: nothing a run leaves behind meets the next run or another run beside it.
run_tmp=$(mktemp -d /tmp/vt.XXXXXX)
export TMPDIR=$run_tmp
# The programs the tests start share one GStreamer plugin registry: in its fresh home each one
# would otherwise scan every plugin again when it first plays or records (about half a second of
# a processor each time, some eighty times a run).
export GST_REGISTRY=$run_tmp/gstreamer-registry.bin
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
section() {
  end_step
  current="$1"
  echo "== $1 (at $(date +%T), ${SECONDS} s into the run)"
}

# Each step's time and the processor time its programs took (what they and the children they
# waited for used), kept for a table at the end: where a run spends its minutes, and its cores.
steps=$run_tmp/steps.tsv
step_began=0
step_cpu_began=0
# The processor time, in milliseconds, of this shell's children so far, in $children_cpu. It is read
# in this shell (not in a subshell, which has no children of its own).
children_cpu=0
read_children_cpu() {
  local line=""
  times >"$run_tmp/times.$BASHPID"
  { read -r _; read -r line; } <"$run_tmp/times.$BASHPID"
  rm -f "$run_tmp/times.$BASHPID"
  if [[ $line =~ ^([0-9]+)m([0-9]+)\.([0-9]+)s\ ([0-9]+)m([0-9]+)\.([0-9]+)s$ ]]; then
    children_cpu=$(( (BASH_REMATCH[1] * 60 + 10#${BASH_REMATCH[2]} + BASH_REMATCH[4] * 60 + 10#${BASH_REMATCH[5]}) * 1000 \
      + 10#${BASH_REMATCH[3]:0:3} + 10#${BASH_REMATCH[6]:0:3} ))
  fi
}
end_step() {
  read_children_cpu
  # Waiting for a lane takes in the lane's whole processor time, which its own steps list.
  if [[ $current != "Lane \""* ]]; then
    printf '%s\t%d\t%d.%d\n' "$current" $((SECONDS - step_began)) $(((children_cpu - step_cpu_began) / 1000)) \
      $(((children_cpu - step_cpu_began) % 1000 / 100)) >>"$steps"
  fi
  step_began=$SECONDS
  step_cpu_began=$children_cpu
}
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
  end_step
  if [[ -s $steps ]]; then
    echo "== Steps by processor time (seconds; lanes side by side overlap in time):"
    sort -t$'\t' -k3,3gr "$steps" | awk -F'\t' '
      { printf "   %7.1f cpu %5d wall  %s\n", $3, $2, $1; cpu += $3 }
      END { printf "   %7.1f cpu in all, %d s from start to end\n", cpu, '"$SECONDS"' }'
  fi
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

section "Build"
# The pages' types are checked with the tests' own (the unit step), so the build leaves it out:
# every compile that embeds the pages waits for their build.
VELMORA_WERROR=ON VELMORA_BENCHES=1 VELMORA_WEB_TYPECHECK=OFF scripts/build.sh
# The Chromium page tests serve the pages the build has just made, unless that build compiled in a
# cloud address (a build folder configured by scripts/run.sh): then they build pages of their own.
if [[ -z $(tr -d '[:space:]' <build/config/cloud-origin.txt) ]]; then
  export VELMORA_PAGES_BUILT=$PWD/build/dist
fi

# Steps that share nothing run side by side in lanes where the machine has the processors for it:
# a lane beside this one writes its output to a file, printed whole once the lane ends, and its
# failed steps join the summary. With VELMORA_TEST_LANES=0 each lane runs here, one after another,
# in the same order.
lanes=1
[[ -n ${VELMORA_TEST_LANES:-} ]] && lanes=$VELMORA_TEST_LANES
# A smaller machine runs one lane beside the Chromium page tests, not two: its quick benchmarks
# one after another. Alone on two processors those benchmarks kept them about half busy (they wait
# on servers, players and clocks more than they compute), while the page tests keep both busy.
small=0
(( $(nproc) < 6 )) && small=1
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
    # The lane's own steps: its processor time counts from here, in this process.
    current="Lane \"$name\""
    step_began=$SECONDS
    step_cpu_began=0
    : >"$lane_failures"
    "$@" || echo "$current (the lane stopped, exit $?)" >>"$lane_failures"
    end_step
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

# Runs one quick benchmark: quick_bench LINES PATTERN... -- [NAME=VALUE...] COMMAND [ARG...]. It
# passes when the command succeeds and its output has a line matching each pattern; the last LINES
# lines are printed (all of them with 0, or when a pattern is missing).
quick_bench() {
  local lines=$1 patterns=() out pattern
  shift
  while [[ $1 != -- ]]; do patterns+=("$1"); shift; done
  shift
  # A benchmark that hangs (a webview whose page died, a server that never answers) fails its step
  # here instead of holding the run until CI gives up on it without a summary.
  out=$(timeout --kill-after=30s 15m env "$@") || {
    local code=$?
    echo "$out"
    ((code == 124 || code == 137)) && echo "(still running after 15 minutes: stopped)"
    fail
    return 0
  }
  for pattern in "${patterns[@]}"; do
    grep -q -- "$pattern" <<<"$out" || { echo "$out"; echo "(no line matches \"$pattern\")"; fail; return 0; }
  done
  if ((lines)); then tail -"$lines" <<<"$out"; else echo "$out"; fi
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
  quick_bench 8 "projectProblems" -- BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-edits.ts', { configFile: false })"

  section "Benchmarks, quick: voice follower, FFmpeg driver, recogniser latency"
  quick_bench 2 "^page clean-up" -- BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/stream-cleanup.ts', { configFile: false })"
  quick_bench 2 "update() p99" -- BENCH_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/follower.bench.ts', { configFile: false })"
  quick_bench 2 "^median: driver" -- npx tsx bench/ffmpeg-transcode.ts --quick
  quick_bench 0 "^speech bench:" -- bench/speech-latency.sh --quick
  quick_bench 0 "^whisper speech bench: done" -- bench/whisper-speech/run.sh --quick

  section "Benchmarks, quick: library tree"
  quick_bench 0 "building the trees" -- LIBRARY_TREE_BENCH=quick node --input-type=module -e "await (await import('vite')).runnerImport('./bench/library-tree.ts', { configFile: false })"

  section "Benchmarks, quick: crash-message scrubbing"
  quick_bench 1 "^worst ratio" -- npx tsx bench/crash-scrub.ts --quick

  section "Benchmarks, quick: saving a cut recording"
  quick_bench 0 "two passes): median page" -- CUT_SAVE_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/cut-save.ts', { configFile: false })"

  section "Benchmarks, quick: thumbnails and waveforms"
  quick_bench 4 "^previews cached: median" "^previews in Chromium: median" -- PREVIEWS_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/previews.ts', { configFile: false })"

  section "Benchmarks, quick: converting a recording for export"
  quick_bench 3 "^exportCopy " -- EXPORTS_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/recording-exports.ts', { configFile: false })"

  section "Benchmarks, quick: combining a take"
  quick_bench 1 "^take combine: median page" -- TAKE_COMBINE_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/take-combine.ts', { configFile: false })"

  section "Benchmarks, quick: exporting a project"
  quick_bench 2 "^join: median page" -- PROJECT_EXPORT_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-export.ts', { configFile: false })"

  section "Benchmarks, quick: rendering a project in the browser"
  quick_bench 1 "^browser render: median" -- BROWSER_RENDER_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/browser-render.ts', { configFile: false })"

  section "Benchmarks, quick: the first changed sound of the preview"
  quick_bench 0 "^first changed sound: median page" -- SOUND_PREVIEW_QUICK=1 node --input-type=module -e "await (await import('vite')).runnerImport('./bench/sound-preview.ts', { configFile: false })"

  section "Benchmarks, quick: whisper in the browser"
  quick_bench 0 "^whisper browser bench: done" -- npx tsx bench/whisper-browser/run.ts --quick

  section "The cloud client against velmora-cloud"
  npx vitest run -c tests/cloud-client/vitest.config.ts || fail

  section "The cloud service over HTTP"
  npx vitest run -c tests/cloud/vitest.config.ts || fail

  section "Benchmarks, quick: cloud load"
  quick_bench 0 "health vs nginx" -- bench/cloud-load/run.sh --quick

  section "Benchmarks, quick: Library search"
  quick_bench 0 "^library search bench: done" -- bench/library-search/run.sh --quick

  section "Benchmarks, quick: script review page and its answer"
  quick_bench 0 "^rps ratio" -- npx tsx bench/script-review/run.ts --quick

  section "Benchmarks, quick: relay room"
  quick_bench 0 "state to every guest" -- bench/relay/run.sh --quick

  section "Benchmarks, quick: voice follow"
  BENCH_QUICK=1 node --input-type=module -e \
    "await (await import('vite')).runnerImport('./bench/voice-follow/run.ts', { configFile: false })" \
    | tail -7 || fail

  section "Benchmarks, quick: captions"
  quick_bench 6 "^decode: median" -- npx tsx bench/captions.ts --quick

  section "Benchmarks, quick: script keystrokes"
  VITE_CONFIG_NATIVE_IGNORE_WARNING=true npx tsx bench/script-keystroke.ts --quick | tail -3 || fail

}

benchmarks_with_windows() {
  section "Benchmarks, quick runs (they check that each still runs and prints its figures)"
  sh -c \
    'npx tsx bench/startup-ipc.ts --quick && npx tsx bench/library.ts --quick --app' || fail

  section "Benchmarks, quick: reading a photo"
  quick_bench 4 "^ratio: " -- npx tsx bench/photo-read.ts --quick

  section "Benchmarks, quick: a take composed live"
  quick_bench 4 "^compose-take bench: done" -- npx tsx bench/compose-take.ts --quick

  section "Benchmarks, quick: analysing a link's answers"
  quick_bench 1 "^analyseAnswers" -- npx tsx bench/answers-analysis/run.ts --quick

  section "Benchmarks, quick: update download"
  quick_bench 3 "^updater/curl throughput" -- npx tsx bench/update-download.ts --quick

  section "Benchmarks, quick: upload in parts"
  quick_bench 5 "^program/curl throughput" "^web process growth" -- npx tsx bench/upload/run.ts --quick

  section "Benchmarks, quick: library sync"
  quick_bench 8 "^second device pulling all" "^web process growth" -- npx tsx bench/sync/run.ts --quick

  section "Benchmarks, quick: publishing a project as a link"
  quick_bench 5 "^first publish/anchor" "^unchanged publish/plain client" -- npx tsx bench/publish/run.ts --quick

  section "Benchmarks, quick: the project player"
  quick_bench 3 "^animation frame interval p95: player" -- npx tsx bench/project-player.ts --quick

  section "Benchmarks, quick: sync commits on the service"
  quick_bench 5 '^commit → "changed" p95' -- npx tsx bench/sync-service/run.ts --quick

  section "Benchmarks, quick: adding files to the library"
  quick_bench 2 "^import of .* by path" "^sorting .* files by path" -- npx tsx bench/import/run.ts --quick

  section "Web recorder benchmark, quick"
  quick_bench 0 "frames in file" -- npx tsx bench/web-recorder.ts --quick

  section "Benchmarks, quick: screen recording"
  quick_bench 0 "CPU ratio" -- bench/screen-record/run.sh --quick

  section "Benchmarks, quick: live screen recording"
  quick_bench 0 "capture to sink" -- bench/screen-live/run.sh --quick

  section "Benchmarks, quick: going live from the camera"
  quick_bench 4 "^program/by hand to first bytes" -- npx tsx bench/go-live/run.ts --quick

  section "Benchmarks, quick: broadcasts through velmora-cloud"
  quick_bench 5 "^program/anchor encode-to-display delay" -- npx tsx bench/broadcast-latency/run.ts --quick
  quick_bench 4 "^service tree/bare relays CPU" -- npx tsx bench/broadcast-relay/run.ts --quick
}

# The last of the benchmarks that open windows: they run after the benchmarks that open none, in
# that lane, which ends minutes before the other.
late_benchmarks_with_windows() {
  section "Benchmarks, quick: prompter view"
  quick_bench 14 "page work per step" -- npx tsx bench/prompter-view.ts --quick

  section "Benchmarks, quick: following a voice in the program"
  quick_bench 0 "^first paragraph: longest stretch" -- npx tsx bench/prompter-follow.ts --quick

  section "Benchmarks, quick: project timeline and step graph"
  quick_bench 7 "^timeline bench: worst p95 ratio" -- npx tsx bench/timeline.ts --quick

  section "Benchmarks, quick: drawing"
  quick_bench 5 "^big drawing" -- npx tsx bench/draw/run.ts --quick

  section "Benchmarks, quick: the captions editor of a long recording"
  quick_bench 3 "^cue editor bench: worst ratio" -- npx tsx bench/cue-editor.ts --quick
}

# The native tests beside the page tests on every machine: after their first minute they mostly
# wait on sound played in real time (on two processors, both were under a third busy for three
# minutes while they ran alone).
start_lane "native" native_tests
section "Page tests"
# The pages' layers: a forbidden import is printed with the rule it breaks.
npx depcruise web --config .dependency-cruiser.cjs --output-type err || fail
npx tsc --noEmit -p tsconfig.json || fail
npx vitest run || fail
# The native lane's last minute (its quick benchmarks) runs on beside the next steps; it is joined
# with their lanes.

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
# (Run beside these too, they slowed every step by half or more and the whole run with them.)
benchmarks_lane() {
  benchmarks_without_windows
  DISPLAY=$second_display late_benchmarks_with_windows
}
every_benchmark() {
  benchmarks_lane
  DISPLAY=$second_display benchmarks_with_windows
}
if ((small)); then
  start_lane "benchmarks" every_benchmark
else
  start_lane "benchmarks" benchmarks_lane
  DISPLAY=$display start_lane "window-benchmarks" benchmarks_with_windows
fi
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
