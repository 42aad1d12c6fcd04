#!/usr/bin/env bash
# Runs the demo host against the local backend on a free loopback port. Each
# request the backend answers is shown as it happens, among the demo's own
# lines, as "backend: <method> <path> -> <status> <body>".
set -euo pipefail
build_dir=$1
backend="$build_dir/tools/local_backend/corvelin_local_backend"
received=$(mktemp)
backend_pid=""
printer_pid=""

stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
  # The printer ends on its own once the backend is gone.
  if [ -n "$printer_pid" ]; then
    wait "$printer_pid" 2>/dev/null || true
  fi
  rm -f "$received"
}
trap stop_backend EXIT

"$backend" 0 >"$received" 2>&1 &
backend_pid=$!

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
echo "local backend listening on http://127.0.0.1:$port"

tail --pid="$backend_pid" -s 0.1 -n +2 -f "$received" | sed -u 's/^/    backend: /' &
printer_pid=$!

status=0
# The crash step reads its dump with these, naming the demo host's frames.
minidump_tools="$(cd "$(dirname "$0")/.." && pwd)/.tools/node_modules/minidump/bin/linux-x64"
export CORVELIN_MINIDUMP_STACKWALK="$minidump_tools/minidump_stackwalk"
export CORVELIN_DUMP_SYMS="$minidump_tools/dump_syms"
timeout 50 "$build_dir/corvelin_demo_host" "http://127.0.0.1:$port" || status=$?
# The backend's last lines reach the printer within its 0.1 s polling.
sleep 0.3
exit "$status"
