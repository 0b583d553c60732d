#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests, run as an unprivileged user and reached through its Unix
# socket in DIR (no TCP port another process could take first).
#   postgres.sh start DIR   makes and starts a cluster in DIR; prints its postgresql:// URL
#   postgres.sh stop DIR    stops it and removes DIR
set -euo pipefail
action=${1:?start or stop}
dir=${2:?a folder}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

# initdb refuses to run as root: then the cluster belongs to the postgres user.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id "$owner" >/dev/null 2>&1 || owner=nobody
  as_owner=(runuser -u "$owner" --)
fi

case "$action" in
start)
  mkdir -p "$dir"
  [ ${#as_owner[@]} -eq 0 ] || chown "${as_owner[2]}" "$dir"
  # The caller's locale doesn't choose the cluster's: the same text rules on every machine.
  "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U velmora -A trust --no-sync -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1
  "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -c fsync=off -c full_page_writes=off -c max_connections=200" \
    start >/dev/null
  "${as_owner[@]}" "$bin/createdb" -h "$dir" -U velmora velmora
  # The socket's folder in the host place (percent-encoded), so the database name stays last.
  echo "postgresql://velmora@${dir//\//%2F}/velmora"
  ;;
stop)
  [ -d "$dir/data" ] && "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: postgres.sh start|stop DIR" >&2
  exit 2
  ;;
esac
