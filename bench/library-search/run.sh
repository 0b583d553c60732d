#!/usr/bin/env bash
# Library search under load: GET /v1/library/{org}/search over 10,000 items with transcripts,
# with wrk (16 connections) on loopback, on SQLite (FTS5) and PostgreSQL (text search), beside the
# same full-text query timed in the database's own client in the same run (the anchor).
# Goal: the service's median latency at most 3x the client's; p99 printed.
# --quick: 1,000 items, 2 s, SQLite only (checks that it runs and prints its figures).
set -euo pipefail
cd "$(dirname "$0")/../.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
items=10000 duration=30s repeats=300
[ $quick -eq 1 ] && items=1000 duration=2s repeats=30
connections=16 threads=4

binary=build/bin/velmora-cloud
[ -x "$binary" ] || { echo "Build first: $binary is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/velmora-library-search.XXXXXX)
pids=()
pg_folder=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$pg_folder" ] && tests/servers/postgres.sh stop "$pg_folder" || true
  rm -rf "$work"
}
trap cleanup EXIT

word=$(/usr/bin/python3 bench/library-search/fill.py "$items" "$work/items.tsv")
echo '{}' >"$work/config.json"

# Starts the service on $1 (a database URL, or "" for SQLite); sets $origin and $data.
start_cloud() {
  local log="$work/cloud-$RANDOM.log" args=()
  data="$work/data-$RANDOM"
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

api() { curl -s -H 'X-Velmora-Version: 0.1.16' -H 'Content-Type: application/json' -H "Authorization: Bearer $token" "$@"; }

# An operator (made one in the database: no mail confirms the address here) who makes an
# organization and is its admin; sets $token, $user and $org. $1: runs SQL on the database.
organization() {
  token=$(curl -s -D - -o /dev/null -H 'X-Velmora-Version: 0.1.16' -H 'Content-Type: application/json' \
    -d '{"name":"Bench","email":"bench@example.com","password":"bench-password"}' \
    "$origin/api/auth/sign-up/email" | tr -d '\r' | awk -F': ' 'tolower($1)=="set-auth-token"{print $2}')
  [ -n "$token" ] || { echo "no token from sign-up" >&2; exit 1; }
  api -X POST "$origin/v1/me/policy" >/dev/null
  "$1" "UPDATE users SET admin = 1 WHERE email = 'bench@example.com'"
  user=$(api "$origin/v1/me" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["user"]["userId"])')
  org=$(api -d '{"name":"Bench","adminEmail":"bench@example.com"}' "$origin/v1/admin/orgs" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
}

# Runs wrk on the search; prints "median-ms p99-ms requests/s non-2xx". $1: connections (and
# threads) instead of the goal's, to show how much of the median is waiting for a processor.
measure() {
  local out c=${1:-$connections} t=${1:-$threads}
  out=$(wrk -t"$t" -c"$c" -d"$duration" --timeout 30s --latency \
    -H "Authorization: Bearer $token" -H 'X-Velmora-Version: 0.1.16' "$origin/v1/library/$org/search?q=$word")
  ms() { awk -v p="$1" '$1==p{v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}'; }
  echo "$(ms 50% <<<"$out") $(ms 99% <<<"$out") $(awk '/^Requests\/sec:/{print $2}' <<<"$out") $(awk '/Non-2xx/{print $NF}' <<<"$out" | grep . || echo 0)"
}

median() { sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

report() {
  local ratio
  ratio=$(awk -v a="$2" -v b="$5" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "?" }')
  printf '%-11s service median %7s ms  p99 %7s ms  %8s req/s  non-2xx %s | client %7s ms | %sx (goal <= 3x)\n' \
    "$1" "$2" "$3" "$4" "${6:-0}" "$5" "$ratio"
}

echo "Library search, $items items with transcripts, wrk -t$threads -c$connections -d$duration, q=$word ($(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg))"

# SQLite: the items straight into the service's database file, then the same query as the
# service's in the sqlite3 client, each run timed (its CPU time below 2 ms, where the client's
# wall clock shows only whole milliseconds).
start_cloud ""
sqlite_sql() { sqlite3 -cmd '.timeout 10000' "$data/cloud.sqlite3" "$1"; }
organization sqlite_sql
/usr/bin/python3 - "$data/cloud.sqlite3" "$work/items.tsv" "$org" "$user" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
org, user = sys.argv[3], sys.argv[4]
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[2])]
with db:
    db.executemany("INSERT INTO library_items (id, org_id, user_id, kind, title, description, published_at) VALUES (?, ?, ?, 'video', ?, ?, ?)",
                   [(r[0], org, user, r[1], r[2], n) for n, r in enumerate(rows)])
    db.executemany("INSERT INTO library_text (item_id, org_id, title, description, said) VALUES (?, ?, ?, ?, ?)",
                   [(r[0], org, r[1], r[2], r[3]) for r in rows])
PY
found=$(api "$origin/v1/library/$org/search?q=$word" | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["items"]))')
[ "$found" -gt 0 ] || { echo "the search found nothing for $word" >&2; exit 1; }
query="SELECT item_id FROM library_text WHERE library_text MATCH '\"$word\"' AND org_id = '$org' ORDER BY rank, item_id LIMIT 24 OFFSET 0;"
client=$( { echo ".timer on"; for _ in $(seq 1 "$repeats"); do echo "$query"; done; } |
  sqlite3 "$data/cloud.sqlite3" | awk '/^Run Time:/{print ($4 < 0.002 ? $6 + $8 : $4) * 1000}' | median)
read -r s_med s_p99 s_rps s_bad < <(measure)
report "SQLite" "$s_med" "$s_p99" "$s_rps" "$client" "$s_bad"
read -r s_med s_p99 s_rps s_bad < <(measure 1)
report "  1 conn." "$s_med" "$s_p99" "$s_rps" "$client" "$s_bad"

if [ $quick -eq 0 ]; then
  pg_folder=/tmp/velmora-library-search-pg-$RANDOM
  pg_url=$(tests/servers/postgres.sh start "$pg_folder")
  start_cloud "$pg_url"
  pg_sql() { psql -q "$pg_url" -c "$1" >/dev/null; }
  organization pg_sql
  /usr/bin/python3 - "$work/items.tsv" "$org" "$user" >"$work/pg.tsv" <<'PY'
import sys
for n, line in enumerate(open(sys.argv[1])):
    i, title, description, said = line.rstrip("\n").split("\t")
    print("\t".join([i, sys.argv[2], sys.argv[3], title, description, said, str(n)]))
PY
  psql -q "$pg_url" -v ON_ERROR_STOP=1 <<SQL
CREATE TEMP TABLE load (id TEXT, org TEXT, usr TEXT, title TEXT, description TEXT, said TEXT, at BIGINT);
\copy load FROM '$work/pg.tsv'
INSERT INTO library_items (id, org_id, user_id, kind, title, description, published_at) SELECT id, org, usr, 'video', title, description, at FROM load;
INSERT INTO library_text (item_id, org_id, title, description, said) SELECT id, org, title, description, said FROM load;
ANALYZE library_text;
SQL
  query="SELECT item_id FROM library_text WHERE org_id = '$org' AND doc @@ plainto_tsquery('simple', '$word') ORDER BY ts_rank(doc, plainto_tsquery('simple', '$word')) DESC, item_id LIMIT 24 OFFSET 0;"
  client=$( { echo '\timing on'; for _ in $(seq 1 "$repeats"); do echo "$query"; done; } |
    psql -q "$pg_url" -o /dev/null 2>&1 | awk '/^Time:/{print $2}' | median)
  read -r p_med p_p99 p_rps p_bad < <(measure)
  report "PostgreSQL" "$p_med" "$p_p99" "$p_rps" "$client" "$p_bad"
  read -r p_med p_p99 p_rps p_bad < <(measure 1)
  report "  1 conn." "$p_med" "$p_p99" "$p_rps" "$client" "$p_bad"
fi
echo "library search bench: done"
