#!/usr/bin/env bash
# Runs the lines that the README's "Building a host against the library"
# section shows, exactly as shown, from a folder laid out like the checkout
# (`include`, `build`), and checks that the host prints what the README says
# it prints and that the checkout is left as it was.
# Arguments: the source folder, the folder holding libcorvelin-core.so, and
# the sanitizers the library was built with (may be empty): a sanitized
# library needs a sanitized host, so the compiler the README names is then
# wrapped to add them.
set -euo pipefail
source_dir=$1
library_dir=$2
sanitizers=${3:-}

readme="$source_dir/README.md"
section=$(awk '/^## Building a host against the library$/ { inside = 1; next }
               inside && /^## / { exit }
               inside { print }' "$readme")
[ -n "$section" ] || { echo "README has no section \"Building a host against the library\""; exit 1; }
commands=$(awk '$0 == "```sh" { inside = 1; next }
                inside && $0 == "```" { exit }
                inside { print }' <<<"$section")
expected=$(sed -n 's/^It prints `\(.*\)`\..*$/\1/p' <<<"$section")
[ -n "$commands" ] || { echo "no sh block in the section"; exit 1; }
[ -n "$expected" ] || { echo "no \"It prints \`...\`\" line in the section"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
checkout="$scratch/checkout"
mkdir "$checkout" "$scratch/tmp"
ln -s "$source_dir/include" "$checkout/include"
ln -s "$library_dir" "$checkout/build"
# The temporary folder the lines make lands here, and goes with the scratch.
export TMPDIR="$scratch/tmp"

if [ -n "$sanitizers" ]; then
  compiler=$(awk '$1 ~ /^(cc|gcc|clang)$/ { print $1; exit }' <<<"$commands")
  [ -n "$compiler" ] || { echo "no compiler line in the sh block"; exit 1; }
  real_compiler=$(command -v "$compiler")
  mkdir "$scratch/bin"
  printf '#!/bin/sh\nexec "%s" "$@" -fsanitize=%s\n' "$real_compiler" "$sanitizers" >"$scratch/bin/$compiler"
  chmod +x "$scratch/bin/$compiler"
  export PATH="$scratch/bin:$PATH"
fi

echo "$commands"
output=$(cd "$checkout" && sh -e -c "$commands")
echo "$output"
if [ "$output" != "$expected" ]; then
  echo "the host printed \"$output\", the README says \"$expected\""
  exit 1
fi
left=$(cd "$checkout" && ls -A | tr '\n' ' ')
if [ "$left" != "build include " ]; then
  echo "the lines left files in the checkout: $left"
  exit 1
fi
