# Private PostgreSQL 15 in a temporary folder, for the stand-in. Sourced by run-tests and dev.sh.
# PostgreSQL refuses to run as root: then it runs as the "postgres" system user in a folder that user owns.

PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"

pg_as() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# pg_start: sets PG_DIR (data + socket folder) and PG_SOCKET; the server listens on its unix socket only.
pg_start() {
  PG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/nuvel-cloud-pg.XXXXXX")"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$PG_DIR"; fi
  chmod 700 "$PG_DIR"
  PG_SOCKET="$PG_DIR"
  pg_as "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$PG_DIR/initdb.log" 2>&1 \
    || { cat "$PG_DIR/initdb.log" >&2; return 1; }
  pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 start \
    -o "-c listen_addresses='' -c unix_socket_directories='$PG_SOCKET' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=100 -c timezone=UTC" \
    >/dev/null || { cat "$PG_DIR/server.log" >&2; return 1; }
  export PG_SOCKET
}

pg_stop() {
  if [ -n "${PG_DIR:-}" ] && [ -d "$PG_DIR/data" ]; then
    pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "${PG_DIR:-}" ]; then rm -rf "$PG_DIR"; fi
}
