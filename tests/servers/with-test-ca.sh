#!/usr/bin/env bash
# Runs a command that trusts the test certificate authority of FOLDER (made when missing) as if
# it were one of the system's: in a private mount namespace, the system's CA bundle is replaced by
# itself plus the test authority. ffmpeg checks certificates against that bundle only, so this is
# the one way to show it a trusted local RTMPS server. Outside, nothing changes.
#   tests/servers/with-test-ca.sh FOLDER COMMAND [ARGS...]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
folder=$(realpath -m "$1")
shift
"$here/test-ca.sh" "$folder"
system=/etc/ssl/certs/ca-certificates.crt
cat "$system" "$folder/ca.pem" >"$folder/bundle.crt"
as=(-m)
[ "$(id -u)" -eq 0 ] || as=(-rm)
export VELMORA_TEST_CA="$folder"
exec unshare "${as[@]}" sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
  "$folder/bundle.crt" "$system" "$@"
