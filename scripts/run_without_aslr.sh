#!/usr/bin/env bash
# ThreadSanitizer of GCC 12 cannot map its shadow memory under the high ASLR
# entropy of recent kernels; running without ASLR avoids that where allowed.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
