#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmora.
# VELMORA_CLOUD=http://127.0.0.1:8787 scripts/run.sh builds the pages against that cloud service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: starting Velmora on a virtual X display (Xvfb) with a window manager."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'openbox >/dev/null 2>&1 & exec build/bin/velmora'
fi
exec build/bin/velmora
