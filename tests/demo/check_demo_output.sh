#!/usr/bin/env bash
# Runs `make demo`'s script and checks what it printed: every step ends "ok",
# each step's key outcome is there, the backend's request lines are shown,
# and the API key appears nowhere.
set -uo pipefail
source_dir=$1
build_dir=$2
output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$source_dir/scripts/run_demo.sh" "$build_dir" >"$output" 2>&1
status=$?
cat "$output"
echo
failures=0
fail() {
  echo "CHECK FAILED: $1"
  failures=$((failures + 1))
}

[ "$status" -eq 0 ] || fail "the demo exited with $status"
steps=$(sed -n 's/^demo finished: \([0-9]*\) of \([0-9]*\) steps ok$/\2/p' "$output")
[ -n "$steps" ] || fail "no final line"
for ((step = 1; step <= ${steps:-0}; ++step)); do
  grep -qx "step $step ok" "$output" || fail "step $step did not end ok"
done
grep -q "demo-api-key" "$output" && fail "the API key was printed"

# One key outcome per step, in the words the demo prints them.
while IFS= read -r pattern; do
  grep -qE -- "$pattern" "$output" || fail "missing: $pattern"
done <<'PATTERNS'
cvl_validate_config\(\) +-> true
cvl_initiate_main_modules\(Vulkan\).* -> 0
cvl_set_log_callback\(demo_library_log\) +-> 0
cvl_info_get_computer_name\(\) +[^ ]
device information callback: called
cvl_generate_device_id\("DemoEngine", game_device_id\) +-> "[0-9a-f]{64}"
identifier source: (the game|the library|this machine)
session callback: http 201 \(created\)
web configuration: recorder 5 fps, 10 kps, 10 s
playtest callback: playtest-harbour-beta
session joined the playtest: yes
log upload: accepted
answer: Session [0-9a-f]+ info updated with external user id
answer: Session [0-9a-f]+ info updated with external session id
the first upload after [0-9.]+ s: accepted
answer: Successfully update user device
hitch callback: http 200, reporter on, below 30 fps for at least 250 ms
the new one is current
match created: match [0-9a-f]+
cvl_shutdown_base_modules\(\) +-> 0
the child ended by SIGSEGV
UE4Minidump.dmp +[0-9]+ bytes
Crash reason: +SIGSEGV
corvelin_demo_host!update_player_position \[.*demo_crash\.c : [0-9]+
backend: POST /profiling/v2/public/namespaces/demo-studio/versions/harbour-1.4.0/sessions -> 201
backend: PUT /data/public/namespaces/demo-studio/logs -> 204
PATTERNS

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all demo checks passed"
