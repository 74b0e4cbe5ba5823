#!/usr/bin/env bash
# The set-up's stops on a machine without sudo, as an ordinary user meets them: each prints the
# one command that mends it, with everything the command goes on to need.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

# Build-Depends as debian/control may write them, one name each as apt-get install takes it.
cat >"$scratch/control" <<'CONTROL'
Source: example
Build-Depends: debhelper-compat (= 13),
               cmake (>= 3.25),
               pkgconf:native | pkg-config,
               libfoo-dev [amd64] <!nocheck>, libbar-dev (>= 1:2.0~) [linux-any],
               zlib1g-dev
Build-Depends-Indep: doxygen
Standards-Version: 4.6.2

Package: example
Depends: libnotwanted
CONTROL
names=$(build_dependency_names "$scratch/control" | tr '\n' ' ')
[ "$names" = "build-essential debhelper cmake pkgconf libfoo-dev libbar-dev zlib1g-dev " ] \
    || fail "Build-Depends read as: $names"

# The project's own: where dpkg-checkbuilddeps is content, each name is an installed package.
if build_dependencies_met; then
    for pkg in $(build_dependency_names); do
        installed "$pkg" || fail "debian/control's build dependency read as $pkg, not installed"
    done
fi

# A fresh machine as an ordinary user without sudo.
may_become_root() { return 1; }
installed() { return 1; }
build_dependencies_met() { return 1; }

# The packages and the build dependencies in one command, each once.
status=0
(install_missing_with_build_dependencies cmake g++ cmake) >"$scratch/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the set-up goes on without the packages"
expected="su - -c 'apt-get update && apt-get install -y --no-install-recommends cmake g++ build-essential"
expected+=" $(build_dependency_names | grep -vx -e build-essential -e cmake | tr '\n' ' ' | sed 's/ $//')'"
grep -qxF "  $expected" "$scratch/out" || fail "the printed command is not $expected: $(cat "$scratch/out")"

# Every package there, and still a build dependency unmet (a version, say): apt's build-dep.
installed() { return 0; }
status=0
(install_missing_with_build_dependencies cmake) >"$scratch/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the set-up goes on with a build dependency unmet"
expected="su - -c 'apt-get update && apt-get build-dep -y --no-install-recommends"
expected+=" $(printf %q "$(project_root)")'"
grep -qxF "  $expected" "$scratch/out" || fail "the printed command is not $expected: $(cat "$scratch/out")"

# A package manager step without root says how to run it as root, and writes no log.
SETUP_LOG=$scratch/setup.log
status=0
apt_quietly update >"$scratch/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "apt-get update without root is taken as done"
grep -qxF "  su - -c 'apt-get update'" "$scratch/out" || fail "no command for apt-get update: $(cat "$scratch/out")"
[ ! -e "$SETUP_LOG" ] || fail "a log was written for a step that never ran"
echo "each stop without sudo prints the one command that mends it"
