#!/usr/bin/env bash
# A local RTMP server for tests: nginx with its RTMP module recording every stream it receives,
# and, when a second port is given, a TLS listener in front of it for RTMPS. Everything it writes
# stays in FOLDER; it runs in the foreground until killed.
#
#   tests/servers/rtmp-server.sh FOLDER RTMP_PORT [RTMPS_PORT [CA_FOLDER]]
#
# Streams published to rtmp://127.0.0.1:RTMP_PORT/live/NAME are recorded as FOLDER/rec/NAME.flv.
# With RTMPS_PORT the certificate is for 127.0.0.1 and signed by the test authority of CA_FOLDER
# (default FOLDER; see test-ca.sh), made when missing.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
mkdir -p "$1"
folder=$(realpath "$1")
rtmp_port=$2
tls_port=${3:-}
ca=$(realpath -m "${4:-$folder}")
mkdir -p "$folder/rec"

stream_block=""
if [ -n "$tls_port" ]; then
  if [ ! -f "$folder/server.pem" ]; then
    "$here/test-ca.sh" "$ca"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
      -keyout "$folder/server-key.pem" -out "$folder/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$folder/server.ext"
    openssl x509 -req -in "$folder/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca-key.pem" \
      -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$folder/server.ext" -out "$folder/server.pem" 2>/dev/null
  fi
  stream_block="
stream {
  access_log off;
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $folder/server.pem;
    ssl_certificate_key $folder/server-key.pem;
    proxy_pass 127.0.0.1:$rtmp_port;
  }
}"
fi

cat >"$folder/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
load_module /usr/lib/nginx/modules/ngx_stream_module.so;
daemon off;
master_process off;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log warn;
events { worker_connections 256; }
rtmp {
  access_log off;
  server {
    listen 127.0.0.1:$rtmp_port;
    chunk_size 4096;
    application live {
      live on;
      record all;
      record_path $folder/rec;
      record_unique off;
    }
  }
}
$stream_block
CONF

exec nginx -p "$folder" -e "$folder/error.log" -c "$folder/nginx.conf" 2>>"$folder/error.log"
