#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# only those that are missing, so repeated runs cost nothing.
set -euo pipefail

packages=(
  cmake make ninja-build g++ pkg-config binutils ca-certificates openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libfmt-dev rapidjson-dev
  libboost-dev libsimpleini-dev uuid-dev
  libcpp-httplib-dev
  # The local backend's own test talks to it with the curl program.
  curl
  # The proxy tests start tinyproxy themselves: only its program, without the
  # system service that the full package installs and starts.
  tinyproxy-bin
)
# The crash tests read their dumps with the minidump readers of an npm
# package (below); any npm will do, Debian's when there is none.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# A freshly booted machine often runs its own package update: wait for its
# locks (up to five minutes, saying so) rather than failing at once.
lock_wait_seconds=300
apt_with_lock_wait() {
  local waited=0 log
  log=$(mktemp)
  while true; do
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=$((lock_wait_seconds - waited)) "$@" 2>"$log"; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qi 'could not get lock\|unable to acquire\|is another process using it' "$log" \
       || [ "$waited" -ge "$lock_wait_seconds" ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "Another package manager run holds the package database lock; waiting up to ${lock_wait_seconds} s..."
    sleep 5
    waited=$((waited + 5))
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  apt_with_lock_wait update -qq
  apt_with_lock_wait install -y -qq --no-install-recommends "${missing[@]}"
fi

# Prebuilt minidump readers (minidump_dump, minidump_stackwalk) under
# .tools/, where the tests and the demo look for them; only the binaries
# are used, and no install script of the package runs.
tools_dir="$(cd "$(dirname "$0")/.." && pwd)/.tools"
if [ ! -x "$tools_dir/node_modules/minidump/bin/linux-x64/minidump_stackwalk" ]; then
  echo "Installing the minidump readers into $tools_dir"
  mkdir -p "$tools_dir"
  (cd "$tools_dir" && npm install --ignore-scripts --no-audit --no-fund --no-save minidump@0.26.0 >/dev/null)
fi
