#!/usr/bin/env bash
# Load on velmora-cloud with wrk over loopback, beside nginx answering the same JSON with
# `return 200` (the anchor, measured in the same run):
#   GET /health, GET /v1/me with a bearer token (SQLite, then PostgreSQL), and password sign-ins
#   per second (bound by Argon2id).
# Full run: 64 connections, 30 s each. --quick: 2 s each on SQLite only (checks that it runs).
set -euo pipefail
cd "$(dirname "$0")/../.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
duration=30s
signin_duration=15s
[ $quick -eq 1 ] && duration=2s && signin_duration=3s
connections=64
threads=4

binary=build/bin/velmora-cloud
[ -x "$binary" ] || { echo "Build first: $binary is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/velmora-cloud-load.XXXXXX)
pids=()
pg_folder=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$pg_folder" ] && tests/servers/postgres.sh stop "$pg_folder" || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx answering the same body /health gives.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"ok":true}'; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

cat >"$work/config.json" <<'CONF'
{ "limits": { "signInPerMinute": 100000000, "signInPerAddressMinute": 100000000 } }
CONF

# Starts the service on $1 (a database URL, or "" for SQLite); sets $origin.
start_cloud() {
  local data="$work/data-$RANDOM" log="$work/cloud-$RANDOM.log" args=()
  [ -n "$1" ] && args=(--database "$1")
  "$binary" --port 0 --data "$data" --config "$work/config.json" "${args[@]}" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    origin=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" || true)
    [ -n "$origin" ] && return 0
    sleep 0.1
  done
  echo "velmora-cloud didn't start: $(cat "$log")" >&2
  exit 1
}

# Makes an account and prints its bearer token.
account() {
  curl -s -D - -o /dev/null -H 'X-Velmora-Version: 0.1.16' -H 'Content-Type: application/json' \
    -d '{"name":"Load","email":"load@example.com","password":"load-password"}' \
    "$origin/api/auth/sign-up/email" | tr -d '\r' | awk -F': ' 'tolower($1)=="set-auth-token"{print $2}'
}

cat >"$work/signin.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"email":"load@example.com","password":"load-password"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Velmora-Version"] = "0.1.16"
LUA

# Runs wrk; prints "requests/s p99-ms non-2xx".
measure() {
  local out
  out=$(wrk -t"$threads" -c"$1" -d"$2" --timeout 30s --latency "${@:3}")
  local rps p99 bad
  rps=$(awk '/^Requests\/sec:/{print $2}' <<<"$out")
  p99=$(awk '$1=="99%"{v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' <<<"$out")
  bad=$(awk '/Non-2xx/{print $NF}' <<<"$out")
  echo "$rps ${p99:-?} ${bad:-0}"
}

report() { printf '%-44s %12s req/s   p99 %8s ms   non-2xx %s\n' "$1" $2 $3 $4; }

for _ in $(seq 1 100); do curl -s "http://127.0.0.1:$nginx_port/" >/dev/null && break; sleep 0.1; done
start_cloud ""
token=$(account)
[ -n "$token" ] || { echo "no token from sign-up" >&2; exit 1; }

echo "velmora-cloud load, wrk -t$threads -c$connections -d$duration on loopback ($(nproc) processors)"
read -r n_rps n_p99 n_bad < <(measure $connections $duration "http://127.0.0.1:$nginx_port/health")
report "nginx return 200 (anchor)" "$n_rps" "$n_p99" "$n_bad"
read -r h_rps h_p99 h_bad < <(measure $connections $duration "$origin/health")
report "GET /health" "$h_rps" "$h_p99" "$h_bad"
read -r m_rps m_p99 m_bad < <(measure $connections $duration -H "Authorization: Bearer $token" "$origin/v1/me")
report "GET /v1/me, SQLite" "$m_rps" "$m_p99" "$m_bad"
read -r s_rps s_p99 s_bad < <(measure 8 $signin_duration -s "$work/signin.lua" "$origin/api/auth/sign-in/email")
report "POST sign-in (Argon2id), SQLite, 8 conn." "$s_rps" "$s_p99" "$s_bad"
# Reads while sign-ins hash passwords: a request that waits on Argon2id must not hold up others.
wrk -t2 -c8 -d"$signin_duration" -s "$work/signin.lua" "$origin/api/auth/sign-in/email" >/dev/null &
signins=$!
read -r b_rps b_p99 b_bad < <(measure $connections $signin_duration -H "Authorization: Bearer $token" "$origin/v1/me")
wait $signins
report "GET /v1/me during sign-ins, SQLite" "$b_rps" "$b_p99" "$b_bad"

if [ $quick -eq 0 ]; then
  pg_folder=/tmp/velmora-cloud-load-pg-$RANDOM
  pg_url=$(tests/servers/postgres.sh start "$pg_folder")
  start_cloud "$pg_url"
  token=$(account)
  read -r p_rps p_p99 p_bad < <(measure $connections $duration -H "Authorization: Bearer $token" "$origin/v1/me")
  report "GET /v1/me, PostgreSQL" "$p_rps" "$p_p99" "$p_bad"
  read -r q_rps q_p99 q_bad < <(measure 8 $signin_duration -s "$work/signin.lua" "$origin/api/auth/sign-in/email")
  report "POST sign-in (Argon2id), PostgreSQL, 8 conn." "$q_rps" "$q_p99" "$q_bad"
fi

ratio=$(awk -v a="$h_rps" -v b="$n_rps" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "?" }')
echo "health vs nginx: ${ratio}x (goal >= 0.5x); /v1/me p99 on SQLite: ${m_p99} ms (goal <= 10 ms), ${b_p99} ms during sign-ins"
