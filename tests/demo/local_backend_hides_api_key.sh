#!/usr/bin/env bash
# The local backend prints every request it answers, yet never the API key:
# not from the "Authorization" header, nor where a client echoes it in a
# path, a query or a body, nor from a request it refuses.
set -uo pipefail
backend=$1
key="k3y-$RANDOM$RANDOM-never-printed"
output=$(mktemp)
"$backend" 0 >"$output" 2>&1 &
backend_pid=$!
trap 'kill "$backend_pid" 2>/dev/null; wait "$backend_pid" 2>/dev/null; rm -f "$output"' EXIT

port=""
for _ in $(seq 50); do
  port=$(sed -n '1s/^listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$output")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the local backend did not start"; cat "$output"; exit 1; }
base="http://127.0.0.1:$port"
send() { curl -s -o /dev/null --max-time 5 "$@"; }

send -X POST -H "Authorization: Bearer $key" -H "Content-Type: application/json" \
  --data "{\"api_key\":\"$key\",\"build_id\":\"b1\"}" "$base/profiling/v2/public/namespaces/ns/versions/v1/sessions"
send -H "Authorization: Bearer $key" "$base/config/public/namespaces/ns/configs?echo=$key"
send -X PUT -H "Authorization: $key" --data "$key" "$base/data/public/namespaces/$key/logs"
# Near the printed length, the key is masked before the body is cut.
send -X PUT -H "Authorization: Bearer $key" --data "$(printf 'x%.0s' $(seq 290))$key" \
  "$base/data/public/namespaces/ns/logs"
send -X PUT -H "Authorization: Bearer $key" --data "$(printf 'y%.0s' $(seq 400))$key" \
  "$base/data/public/namespaces/ns/logs"
kill "$backend_pid"
wait "$backend_pid" 2>/dev/null
cat "$output"

failures=0
expect() { grep -qE -- "$1" "$output" || { echo "missing: $1"; failures=$((failures + 1)); }; }
expect '^POST /profiling/v2/public/namespaces/ns/versions/v1/sessions -> 201 \{"api_key":"<api key>"'
expect '^GET /config/public/namespaces/ns/configs\?echo=<api key> -> 200'
expect '^PUT /data/public/namespaces/<api key>/logs -> 401'
expect '^PUT /data/public/namespaces/ns/logs -> 204 x{290}<api key>$'
expect '^PUT /data/public/namespaces/ns/logs -> 204 y{300}\.\.\. \(4[0-9]+ bytes\)$'
if grep -q -- "$key" "$output"; then
  echo "the API key was printed"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "the API key never appeared in the backend's output"
