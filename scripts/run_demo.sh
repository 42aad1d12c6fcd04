#!/usr/bin/env bash
# Runs the demo host against the freshly built library.
set -euo pipefail
build_dir=$1
exec "$build_dir/corvelin_demo_host"
