#!/usr/bin/env bash
# The tests' own PostgreSQL server: a cluster in a new temporary folder that listens on a Unix
# socket in that folder only (no TCP port), with every statement in its log.
#   pgserver.sh start        makes and starts one; prints its folder (the socket's directory)
#   pgserver.sh stop DIR     stops it and removes the folder
#   pgserver.sh kill DIR     ends the server at once, as a crash would (the folder stays)
# Clients connect with "host=DIR user=blobview dbname=postgres"; the role "pwuser" logs in
# with the password "secret pw" only. The server refuses to run as root, so as root it runs
# as the unprivileged user nobody, which then owns the folder.
set -euo pipefail

bin=${PG_BINDIR:-/usr/lib/postgresql/15/bin}
if [[ ! -x $bin/initdb || ! -x $bin/pg_ctl ]]; then
  echo "pgserver: no PostgreSQL server in $bin (scripts/setup.sh installs postgresql-15)" >&2
  exit 1
fi

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

case ${1:-} in
start)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/blobview-pg.XXXXXX")
  chmod 755 "$dir"
  [[ $(id -u) -eq 0 ]] && chown nobody "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U blobview --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  printf '%s\n' "local all pwuser scram-sha-256" "local all all trust" >"$dir/data/pg_hba.conf"
  [[ $(id -u) -eq 0 ]] && chown nobody "$dir/data/pg_hba.conf"
  # pg_ctl -w waits until the server accepts connections.
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
    -o "-k $dir -c listen_addresses='' -c fsync=off -c log_statement=all" start >&2
  printf '%s\n' "$dir"
  ;;
stop)
  dir=${2:?folder}
  if [[ -f $dir/data/postmaster.pid ]]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -w -s -m fast stop >&2 || true
  fi
  rm -rf -- "$dir"
  ;;
kill)
  dir=${2:?folder}
  as_owner "$bin/pg_ctl" -D "$dir/data" -w -s -m immediate stop >&2
  ;;
*)
  echo "usage: pgserver.sh start | stop DIR | kill DIR" >&2
  exit 2
  ;;
esac
