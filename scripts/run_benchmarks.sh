#!/usr/bin/env bash
# Runs every benchmark program that the bench build produced, each one even
# when an earlier one failed or missed a target: a busy moment of the machine
# should not hide the figures of the others. A program that misses a target
# marks that line "MISSED" and exits non-zero; one that could not measure
# says why and exits non-zero too. The misses and failures are listed again
# at the end, and the script then exits non-zero.
set -uo pipefail
build_dir=$1
shopt -s nullglob
programs=("$build_dir"/bench/bench_*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "No benchmarks yet."
  exit 0
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
misses=()
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "== $name"
  stdbuf -oL "$program" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] && continue
  if [ "$status" -gt 128 ]; then
    how="ended by signal $((status - 128))"
  else
    how="exit status $status"
  fi
  # What the program marked as missed; otherwise its last words.
  detail=$(grep -e 'MISSED' "$output" || tail -n 3 "$output")
  misses+=("$name ($how)"$'\n'"$(sed 's/^/    /' <<<"$detail")")
done
if [ ${#misses[@]} -eq 0 ]; then
  echo "== every benchmark ran and held its targets"
  exit 0
fi
echo "== ${#misses[@]} benchmark(s) failed or missed a target:"
for miss in "${misses[@]}"; do
  echo "  $miss"
done
exit 1
