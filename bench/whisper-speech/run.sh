#!/usr/bin/env bash
# Whisper's live pass, file transcription and model download beside their anchors, and the opt-in
# accuracy run (see bench.cpp); --quick proves it still runs, with a narrow model, 20 s of speech
# and a small download. Say the load average with the figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build -j"${VELMORA_JOBS:-4}" --target whisper-bench whisper-cli whisper_speech_bench >/dev/null
uptime
build/bin/whisper_speech_bench build/bin/whisper-bench build/bin/whisper-cli "$@"
uptime
