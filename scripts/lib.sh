# Shared by the project's commands: installing missing Debian packages, the bind privilege,
# a virtual display.
# shellcheck shell=bash

project_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# The one command that installs the given packages as root on a machine without sudo.
root_install_command() {
    echo "su -c 'apt-get update && apt-get install -y --no-install-recommends $*'"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        return 127
    fi
}

# The package manager's own output goes to this log, shown only when it fails.
SETUP_LOG=$(project_root)/build/setup.log

# apt-get, quietly: its output is kept in SETUP_LOG and shown only on failure.
apt_quietly() {
    mkdir -p "$(dirname "$SETUP_LOG")"
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$SETUP_LOG" 2>&1; then
        tail -n 40 "$SETUP_LOG" >&2
        echo "apt-get $1 failed; its whole output is in $SETUP_LOG" >&2
        return 1
    fi
}

# install_missing PACKAGE... : apt-get installs those that dpkg does not have yet. Without root
# or sudo, it prints the one command that installs them all and stops.
install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        echo "These packages are missing, and there is no sudo here: ${missing[*]}" >&2
        echo "Install them once as root, then run this again:" >&2
        echo "  $(root_install_command "$@")" >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    apt_quietly update
    apt_quietly install -y --no-install-recommends "${missing[@]}"
}

# What building the Debian packages needs, as debian/control lists it.
install_build_dependencies() {
    install_missing dpkg-dev
    if ! (cd "$(project_root)" && dpkg-checkbuilddeps) >/dev/null 2>&1; then
        echo "Installing the packages' build dependencies (debian/control)"
        apt_quietly update
        (cd "$(project_root)" && apt_quietly build-dep -y --no-install-recommends ./)
    fi
}

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev qt6-qpa-plugins tzdata)
START_PACKAGES=("${BUILD_PACKAGES[@]}" libcap2-bin)
PACKAGING_PACKAGES=(desktop-file-utils appstream dpkg-dev debhelper lintian systemd mandoc git)
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)
# The suite runs a message bus of its own for the servers' announcement.
TEST_PACKAGES=(dbus-daemon)

# Relayhall listens on UDP port 1000, and ports below 1024 are privileged on Linux: grant the
# given binary the one capability it needs, unless this user may bind the port already. Returns
# 1, having said how to grant it by hand, when there is no way to become root here.
ensure_bind_privilege() {
    local binary=$1
    local unprivileged_start
    unprivileged_start=$(sysctl -n net.ipv4.ip_unprivileged_port_start 2>/dev/null || echo 1024)
    if [ "$(id -u)" -eq 0 ] || [ "$unprivileged_start" -le 1000 ]; then
        return 0
    fi
    if getcap "$binary" 2>/dev/null | grep -q cap_net_bind_service; then
        return 0
    fi
    echo "Relayhall must bind UDP port 1000, which needs privilege on Linux."
    if ! command -v sudo >/dev/null 2>&1; then
        echo "There is no sudo here. Grant the capability as root, then start this again:"
        echo "  su -c 'setcap cap_net_bind_service=+ep $binary'"
        return 1
    fi
    echo "Granting the freshly built binary the capability cap_net_bind_service with sudo:"
    echo "  sudo setcap cap_net_bind_service=+ep $binary"
    sudo setcap cap_net_bind_service=+ep "$binary"
}

# Starts a virtual X display on a free display number and points DISPLAY at it; its process id
# is left in VIRTUAL_DISPLAY_PID for the caller to stop.
start_virtual_display() {
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
        n=$((n + 1))
    done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    VIRTUAL_DISPLAY_PID=$!
    export DISPLAY=":$n"
    local i
    for ((i = 0; i < 50; i++)); do
        [ -e "/tmp/.X11-unix/X$n" ] && return 0
        sleep 0.1
    done
    echo "The virtual display did not start." >&2
    return 1
}
