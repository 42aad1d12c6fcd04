#!/usr/bin/env bash
# Runs the demo host against the local backend on a free loopback port, then
# shows what the backend received.
set -euo pipefail
build_dir=$1
backend="$build_dir/tools/local_backend/corvelin_local_backend"
received=$(mktemp)

"$backend" 0 >"$received" 2>&1 &
backend_pid=$!
stop_backend() {
  kill "$backend_pid" 2>/dev/null || true
  wait "$backend_pid" 2>/dev/null || true
  rm -f "$received"
}
trap stop_backend EXIT

port=""
for _ in $(seq 50); do
  port=$(sed -n '1s/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$received")
  [ -n "$port" ] && break
  kill -0 "$backend_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the local backend did not start:" >&2
  cat "$received" >&2
  exit 1
fi

status=0
export CORVELIN_MINIDUMP_STACKWALK
CORVELIN_MINIDUMP_STACKWALK="$(cd "$(dirname "$0")/.." && pwd)/.tools/node_modules/minidump/bin/linux-x64/minidump_stackwalk"
timeout 25 "$build_dir/corvelin_demo_host" "http://127.0.0.1:$port" || status=$?
echo
echo "the local backend received:"
tail -n +2 "$received" | sed 's/^/  /'
exit "$status"
