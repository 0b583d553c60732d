#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; safe to run again (does nothing new).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates python3 ccache zbar-tools xdg-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libbrotli-dev libssl-dev libsodium-dev libarchive-dev
  libcurl4-openssl-dev libsecret-1-dev libgtest-dev googletest
  xvfb xauth openbox xdotool xclip x11-utils imagemagick chromium util-linux
  dbus dbus-x11 gnome-keyring libglib2.0-bin
  ffmpeg gstreamer1.0-libav gstreamer1.0-plugins-good
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libpulse-dev pulseaudio pulseaudio-utils espeak-ng sox
  libespeak-ng-dev
  libreoffice-writer-nogui
  nginx libnginx-mod-rtmp libnginx-mod-stream
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libx11-dev libxext-dev libxrandr-dev libxcomposite-dev libxfixes-dev libxdamage-dev python3-tk
  libboost-dev libsqlite3-dev sqlite3 libpqxx-dev postgresql wrk
  tesseract-ocr coturn xdg-utils python3-gi
)
command -v node >/dev/null || packages+=(nodejs npm)
# The packages of the programs the tests start (scripts/test.sh checks them before it runs).
while read -r _ package; do packages+=("$package"); done < <(grep -v '^#' scripts/test-programs.txt)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web build needs Node.js 20.19 or later.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "Node.js $(node --version) is too old: the web build needs 20.19 or later." >&2
  exit 1
fi

# The web packages, exactly as locked; again only when the lock file changed.
stamp=node_modules/.velmora-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  # The speech model's Node binding comes along with its web runtime; it needs no GPU files
  # from outside the registry.
  ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
