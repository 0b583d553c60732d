#!/usr/bin/env bash
# Makes a certificate authority for tests in FOLDER (ca.pem, ca-key.pem) unless one is there.
#   tests/servers/test-ca.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
[ -f "$folder/ca.pem" ] && [ -f "$folder/ca-key.pem" ] && exit 0
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Velmora test authority" \
  -keyout "$folder/ca-key.pem.part" -out "$folder/ca.pem.part" 2>/dev/null
mv "$folder/ca-key.pem.part" "$folder/ca-key.pem"
mv "$folder/ca.pem.part" "$folder/ca.pem"
