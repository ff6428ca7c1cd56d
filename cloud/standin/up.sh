#!/usr/bin/env bash
# A throw-away stand-in for one run of the program or of a test: a private PostgreSQL, fresh secrets,
# the stand-in on a free loopback port (or NUVEL_CLOUD_PORT). Prints "standin <address> <key> <mailbox>
# <database socket folder>" once it answers; with --print-mail it then prints every e-mail as it lands.
# Runs until stopped.
set -uo pipefail
cd "$(dirname "$0")/.."
source standin/pg.sh

print_mail=0
[ "${1:-}" = "--print-mail" ] && print_mail=1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/nuvel-standin.XXXXXX")"
STANDIN_PID=""
WATCH_PID=""
cleanup() {
  for pid in "$WATCH_PID" "$STANDIN_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  done
  pg_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 0' INT TERM HUP

if [ ! -x node_modules/.bin/tsx ]; then
  echo "standin: node_modules missing in cloud/; run scripts/bootstrap" >&2
  exit 1
fi
pg_start || exit 1

random() { node -e "console.log(require('crypto').randomBytes($1).toString('base64url').slice(0, $2))"; }
PORT="${NUVEL_CLOUD_PORT:-$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')}"
export NUVEL_CLOUD_PGHOST="$PG_SOCKET"
export NUVEL_CLOUD_PORT="$PORT"
export NUVEL_CLOUD_URL="http://127.0.0.1:$PORT"
export NUVEL_CLOUD_JWT_SECRET="$(random 32 64)"
export NUVEL_CLOUD_PUBLISHABLE_KEY="sb_publishable_$(random 24 31)"
export NUVEL_CLOUD_MAILBOX="$WORK/mailbox"
mkdir -p "$NUVEL_CLOUD_MAILBOX"

node_modules/.bin/tsx standin/server.ts >"$WORK/standin.log" 2>&1 &
STANDIN_PID=$!
for _ in $(seq 1 300); do
  grep -q "listening on" "$WORK/standin.log" 2>/dev/null && break
  kill -0 "$STANDIN_PID" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "listening on" "$WORK/standin.log"; then
  cat "$WORK/standin.log" >&2
  exit 1
fi
echo "standin $NUVEL_CLOUD_URL $NUVEL_CLOUD_PUBLISHABLE_KEY $NUVEL_CLOUD_MAILBOX $PG_SOCKET"

if [ "$print_mail" = 1 ]; then
  node -e '
    const fs = require("fs"), path = require("path");
    const box = process.argv[1], seen = new Set();
    setInterval(() => {
      for (const name of fs.readdirSync(box).sort()) {
        if (seen.has(name) || !name.endsWith(".json")) continue;
        seen.add(name);
        try {
          const mail = JSON.parse(fs.readFileSync(path.join(box, name), "utf8"));
          console.log(`cloud: e-mail to ${mail.to}: ${mail.subject}: ${mail.text}`);
        } catch { seen.delete(name); }
      }
    }, 300);' "$NUVEL_CLOUD_MAILBOX" &
  WATCH_PID=$!
fi
# Stand-in errors go to the terminal too, so a failing request is visible.
tail -n +1 -f "$WORK/standin.log" --pid="$STANDIN_PID" >&2 &
wait "$STANDIN_PID"
