#!/usr/bin/env bash
# CPU time, frames and memory of a screen recording against velmora-ffmpeg on the same moving
# screen with system sound. Quick mode: bench/screen-record/run.sh --quick (a few seconds); the full
# run records a minute each (pass a number of seconds to choose, e.g. 600 for the memory check).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=60
[ "${1:-}" = "--quick" ] && seconds=2
[[ "${1:-}" =~ ^[0-9]+$ ]] && seconds=$1
cmake --build build --target screen_record_bench >/dev/null
work=$(mktemp -d /tmp/vx-screen-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# An X server of our own.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
unset XDG_SESSION_TYPE

# A sound server of our own, its loudspeaker playing a tone for as long as the runs last.
mkdir -p "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  --realtime=no --high-priority=no \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
  -L "module-null-sink sink_name=speaker" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 200); do pactl set-default-sink speaker 2>/dev/null && break; sleep 0.05; done
sox -n -r 48000 -c 2 "$work/tone.wav" synth $((seconds * 2 + 30)) sine 440 vol 0.3
paplay -d speaker "$work/tone.wav" &
pids+=($!)

/usr/bin/python3 bench/screen-record/pattern.py 1920 1080 &
pids+=($!)
sleep 1
build/bin/screen_record_bench "$seconds" "$work" build/bin/velmora-ffmpeg
