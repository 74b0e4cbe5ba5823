#!/usr/bin/env bash
# The start script's check that Relayhall may bind its port, as an ordinary user's shell runs
# it: with a PATH that has no /usr/sbin, where Debian keeps getcap.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=/usr/local/bin:/usr/bin:/bin
binary=$scratch/Relayhall
cp /bin/true "$binary"

fail() { echo "$*"; exit 1; }
UNPRIVILEGED_PORT_START=$scratch/port_start
echo 1024 >"$UNPRIVILEGED_PORT_START"
! bind_privilege_granted "$binary" || fail "a binary without the capability is taken as granted"
echo 1000 >"$UNPRIVILEGED_PORT_START"
bind_privilege_granted "$binary" || fail "the port sysctl at 1000 is not seen"
echo 1024 >"$UNPRIVILEGED_PORT_START"
UNPRIVILEGED_PORT_START=$scratch/none
! bind_privilege_granted "$binary" || fail "no sysctl is taken as low ports for everyone"
UNPRIVILEGED_PORT_START=$scratch/port_start

# The remedy printed without sudo is typed as root's login shell would run it.
case "$(root_command "/usr/sbin/setcap cap_net_bind_service=+ep $binary")" in
"su - -c '/usr/sbin/setcap cap_net_bind_service=+ep $binary'") ;;
*) fail "the printed remedy is not a su - form with full paths" ;;
esac

# Granting needs root (or the power to set file capabilities).
if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/setcap ]; then
    /usr/sbin/setcap cap_net_bind_service=+ep "$binary"
    bind_privilege_granted "$binary" || fail "a granted capability is not seen without /usr/sbin in PATH"
fi
echo "the bind privilege is seen as an ordinary user's shell sees it"
