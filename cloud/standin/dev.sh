#!/usr/bin/env bash
# `make cloud`: a private PostgreSQL in a temporary folder and the stand-in on loopback, until Ctrl+C.
# Settings may come from the environment; missing secrets are made fresh for this run.
set -euo pipefail
cd "$(dirname "$0")/.."
source standin/pg.sh

STANDIN_PID=""
cleanup() {
  if [ -n "$STANDIN_PID" ]; then kill "$STANDIN_PID" 2>/dev/null || true; wait "$STANDIN_PID" 2>/dev/null || true; fi
  pg_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pg_start
export NUVEL_CLOUD_PGHOST="$PG_SOCKET"
export NUVEL_CLOUD_PORT="${NUVEL_CLOUD_PORT:-54321}"
export NUVEL_CLOUD_MAILBOX="${NUVEL_CLOUD_MAILBOX:-$PG_DIR/mailbox}"
if [ -z "${NUVEL_CLOUD_JWT_SECRET:-}" ]; then
  NUVEL_CLOUD_JWT_SECRET="$(node -e 'console.log(require("crypto").randomBytes(32).toString("base64url"))')"
  export NUVEL_CLOUD_JWT_SECRET
fi
if [ -z "${NUVEL_CLOUD_PUBLISHABLE_KEY:-}" ]; then
  NUVEL_CLOUD_PUBLISHABLE_KEY="sb_publishable_$(node -e 'console.log(require("crypto").randomBytes(24).toString("base64url").slice(0,31))')"
  export NUVEL_CLOUD_PUBLISHABLE_KEY
  echo "cloud: made a publishable key for this run: $NUVEL_CLOUD_PUBLISHABLE_KEY"
fi
echo "cloud: address http://127.0.0.1:$NUVEL_CLOUD_PORT; e-mails land in $NUVEL_CLOUD_MAILBOX"
node_modules/.bin/tsx standin/server.ts &
STANDIN_PID=$!
wait "$STANDIN_PID"
