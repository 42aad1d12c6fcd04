#!/usr/bin/env bash
# Runs the benchmark programs that the bench build produced: all of them, or
# those named, each one even when an earlier one failed or missed a target:
# a busy moment of the machine should not hide the figures of the others. A
# program that misses a target marks that line "MISSED" and exits non-zero;
# one that could not measure says why and exits non-zero too. The misses and
# failures are listed again at the end, and the script then exits non-zero.
#
#   run_benchmarks.sh <build dir> [benchmark...] [-- argument...]
#
# The arguments after "--" go to every benchmark run (`--help` to each says
# what it takes).
set -uo pipefail
usage="usage: $0 <build dir> [benchmark...] [-- argument...]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
build_dir=$1
shift
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  names+=("$1")
  shift
done
[ $# -gt 0 ] && shift
arguments=("$@")

shopt -s nullglob
available=()
for program in "$build_dir"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] && available+=("$(basename "$program")")
done
if [ ${#names[@]} -eq 0 ]; then
  if [ ${#available[@]} -eq 0 ]; then
    echo "No benchmarks yet."
    exit 0
  fi
  names=("${available[@]}")
fi
for name in "${names[@]}"; do
  if [ ! -x "$build_dir/bench/$name" ]; then
    echo "no benchmark \"$name\" in $build_dir/bench; there are: ${available[*]:-none}" >&2
    exit 2
  fi
done

output=$(mktemp)
trap 'rm -f "$output"' EXIT
misses=()
for name in "${names[@]}"; do
  echo "== $name${arguments[*]:+ ${arguments[*]}}"
  started=$SECONDS
  stdbuf -oL "$build_dir/bench/$name" "${arguments[@]}" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  echo "== $name took $((SECONDS - started)) s"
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
  echo "== no benchmark failed or missed a target"
  exit 0
fi
echo "== ${#misses[@]} benchmark(s) failed or missed a target:"
for miss in "${misses[@]}"; do
  echo "  $miss"
done
exit 1
