#!/usr/bin/env bash
# Builds and runs the host that the README's "Building a host against the
# library" section shows, with exactly the lines it shows, in a folder laid
# out like the checkout (`include`, `build`), and checks that the host prints
# what the README says it prints.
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
block() { # the first fenced block of the given language in the section
  awk -v fence="\`\`\`$1" '$0 == fence { inside = 1; next }
                            inside && $0 == "```" { exit }
                            inside { print }' <<<"$section"
}
host_source=$(block c)
commands=$(block sh)
expected=$(sed -n 's/^It prints `\(.*\)`\..*$/\1/p' <<<"$section")
[ -n "$host_source" ] || { echo "no C block in the section"; exit 1; }
[ -n "$commands" ] || { echo "no sh block in the section"; exit 1; }
[ -n "$expected" ] || { echo "no \"It prints \`...\`\" line in the section"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$source_dir/include" "$work/include"
ln -s "$library_dir" "$work/build"
printf '%s\n' "$host_source" >"$work/host.c"

if [ -n "$sanitizers" ]; then
  compiler=$(awk 'NF { print $1; exit }' <<<"$commands")
  real_compiler=$(command -v "$compiler")
  mkdir "$work/bin"
  printf '#!/bin/sh\nexec "%s" "$@" -fsanitize=%s\n' "$real_compiler" "$sanitizers" >"$work/bin/$compiler"
  chmod +x "$work/bin/$compiler"
  export PATH="$work/bin:$PATH"
fi

echo "$commands"
output=$(cd "$work" && sh -e -c "$commands")
echo "$output"
if [ "$output" != "$expected" ]; then
  echo "the host printed \"$output\", the README says \"$expected\""
  exit 1
fi
