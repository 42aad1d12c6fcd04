#!/usr/bin/env bash
# Builds the alternate-signal-stack lines the README gives a host thread,
# exactly as shown, as strict ISO C (with the flags the README gives for them,
# else its general strict recipe) and as C++17 -pedantic, runs each build on
# a fresh thread and checks that the thread then has its alternate stack.
# cvl_crash.h must show the same lines.
# Arguments: the source folder.
set -euo pipefail
source_dir=$1
readme="$source_dir/README.md"
crash_header="$source_dir/include/corvelin/cvl_crash.h"

# The C block that calls sigaltstack, and the block with the paragraph before
# and the one after it.
located=$(awk '{ line[NR] = $0 }
  END {
    for (i = 1; i <= NR && !block_end; i++) {
      if (line[i] != "```c") continue
      found = 0
      for (j = i + 1; j <= NR && line[j] != "```"; j++) if (line[j] ~ /sigaltstack/) found = 1
      if (found) { block_start = i; block_end = j }
    }
    if (!block_end) exit
    first = block_start - 1
    while (first > 1 && line[first] == "") first--
    while (first > 1 && line[first - 1] != "") first--
    last = block_end + 1
    while (last < NR && line[last] == "") last++
    while (last < NR && line[last + 1] != "") last++
    for (i = first; i <= last; i++) { tag = i > block_start && i < block_end ? "L" : "P"; print tag line[i] }
  }' "$readme")
lines=$(sed -n 's/^L//p' <<<"$located")
passage=$(sed -n 's/^P//p' <<<"$located")
[ -n "$lines" ] || { echo "README has no C block calling sigaltstack"; exit 1; }
strict_flags() { # the first backquoted strict C11 recipe in the text given
  { grep -o '`-std=c11 [^`]*-pedantic[^`]*`' || true; } | head -n 1 | tr -d '`'
}
c_flags=$(strict_flags <<<"$passage")
if [ -z "$c_flags" ]; then
  c_flags=$(strict_flags <"$readme")
  echo "no strict recipe beside the lines; the README's general one: $c_flags"
fi
[ -n "$c_flags" ] || { echo "README gives no strict C11 recipe"; exit 1; }

# The header shows the lines in its comment, indented.
header_lines=$(sed -n 's/^ \*     //p' "$crash_header")
if [ "$header_lines" != "$lines" ]; then
  echo "cvl_crash.h shows other lines than the README:"
  diff <(printf '%s\n' "$header_lines") <(printf '%s\n' "$lines") || true
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  cat <<'EOF'
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvelin/corvelin_core.h"

static int outcome = 1;

/* The top of a host thread. */
static void* host_thread(void* unused) {
    (void)unused;
EOF
  printf '%s\n' "$lines" | sed 's/^/    /'
  cat <<'EOF'
    stack_t now;
    if (sigaltstack(NULL, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0 && now.ss_sp != NULL &&
        now.ss_size >= (size_t)MINSIGSTKSZ) {
        outcome = 0;
    }
    return NULL;
}

int main(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, host_thread, NULL) != 0 || pthread_join(thread, NULL) != 0) {
        return 2;
    }
    if (outcome != 0) {
        fprintf(stderr, "the thread has no alternate signal stack\n");
    }
    return outcome;
}
EOF
} >"$work/host_thread.c"
cp "$work/host_thread.c" "$work/host_thread.cpp"

status=0
build_and_run() { # name, compiler and flags
  local name=$1
  shift
  echo "$* host_thread -> $name"
  if ! "$@" -Wall -Wextra -I "$source_dir/include" -o "$work/$name" -pthread; then
    echo "FAILED: $name does not build"
    status=1
  elif ! "$work/$name"; then
    echo "FAILED: $name runs without an alternate stack"
    status=1
  fi
}
# shellcheck disable=SC2086 # the README's flags, word by word
build_and_run strict_c cc $c_flags "$work/host_thread.c"
build_and_run cxx17 c++ -std=c++17 -pedantic -Werror "$work/host_thread.cpp"
exit "$status"
