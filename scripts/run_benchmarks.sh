#!/usr/bin/env bash
# Runs every benchmark program that the bench build produced.
set -euo pipefail
build_dir=$1
shopt -s nullglob
programs=("$build_dir"/bench/bench_*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "No benchmarks yet."
  exit 0
fi
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program"
done
