#!/usr/bin/env bash
# What depends on the machine identifier, run where there is none, as in a
# container or a root made by debootstrap: in a private mount namespace
# where "/var/lib/dbus/machine-id" and "/etc/machine-id" do not exist, with a
# fresh home folder, so no device identifier is cached either. The demo and
# every device-identifier test must pass there. Exits 77 (skipped) where no
# such namespace can be made.
set -uo pipefail
source_dir=$1
build_dir=$2
skipped=77

if [ "${CORVELIN_MACHINE_ID_HIDDEN:-}" != 1 ]; then
  namespace=(unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
  if ! "${namespace[@]}" true 2>/dev/null; then
    echo "SKIPPED: no private mount namespace can be made here (${namespace[*]} failed)"
    exit $skipped
  fi
  exec "${namespace[@]}" env CORVELIN_MACHINE_ID_HIDDEN=1 "$0" "$@"
fi

# From here on, mounts are seen by this process and its children alone.
scratch=$(mktemp -d)
trap 'umount -l "$scratch" 2>/dev/null; rmdir "$scratch" 2>/dev/null' EXIT
mount -t tmpfs -o mode=0700 tmpfs "$scratch" || { echo "SKIPPED: cannot mount a tmpfs"; exit $skipped; }
if [ -e /var/lib/dbus/machine-id ] || [ -L /var/lib/dbus/machine-id ]; then
  mount -t tmpfs tmpfs /var/lib/dbus || { echo "SKIPPED: cannot hide /var/lib/dbus"; exit $skipped; }
fi
if [ -e /etc/machine-id ] || [ -L /etc/machine-id ]; then
  # /etc itself must stay: an overlay shows it unchanged but for the
  # removed file.
  mkdir "$scratch/etc-upper" "$scratch/etc-work"
  if ! mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-upper,workdir=$scratch/etc-work" /etc ||
     ! rm -f /etc/machine-id; then
    echo "SKIPPED: cannot hide /etc/machine-id (no overlay file system here)"
    exit $skipped
  fi
fi
if [ -e /var/lib/dbus/machine-id ] || [ -e /etc/machine-id ]; then
  echo "SKIPPED: a machine identifier is still visible"
  exit $skipped
fi
echo "no /var/lib/dbus/machine-id, no /etc/machine-id"
mkdir "$scratch/home"
export HOME="$scratch/home"

failures=0
# Each test case in its own process, as ctest runs them.
run_cases() {
  local program="$build_dir/tests/$1" filter=$2 suite="" name
  [ -x "$program" ] || { echo "CHECK FAILED: $program is missing"; failures=$((failures + 1)); return; }
  while IFS= read -r name; do
    case "$name" in
      [![:space:]]*) suite=${name%% *} ;;
      *) name=${name#"${name%%[![:space:]]*}"}
         name=${name%% *}
         echo "--- $suite$name"
         "$program" --gtest_filter="$suite$name" --gtest_brief=1 || failures=$((failures + 1)) ;;
    esac
  done < <("$program" --gtest_list_tests --gtest_filter="$filter")
}
run_cases diagnostics_tests 'DeviceId.*:NullBackEnds.*'
run_cases interface_tests 'MainModules.DeviceId*'

echo "--- the demo"
demo_output="$scratch/demo-output"
"$source_dir/tests/demo/check_demo_output.sh" "$source_dir" "$build_dir" >"$demo_output" 2>&1 ||
  failures=$((failures + 1))
cat "$demo_output"
if ! grep -q "identifier source: the game's generator" "$demo_output"; then
  echo "CHECK FAILED: the demo did not say that the game's generator gave the identifier"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures run(s) failed without a machine identifier"; exit 1; }
echo "all runs passed without a machine identifier"
