# Shared by the project's commands: installing missing Debian packages, the bind privilege,
# a virtual display.
# shellcheck shell=bash

project_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# The one command that runs the given command line as root on a machine without sudo. "su -"
# gives root's own PATH: a plain su keeps the user's, which lacks /usr/sbin, and dpkg and
# setcap are not found there.
root_command() {
    echo "su - -c '$*'"
}

# The one command that installs the given packages as root on a machine without sudo.
root_install_command() {
    root_command "apt-get update && apt-get install -y --no-install-recommends $*"
}

# Whether this shell can run commands as root: it is root, or it has sudo.
may_become_root() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1
}

# Says that the given command line needs root, and the one command that runs it as root.
tell_root_command() {
    echo "This needs root, and there is no sudo here. Run this once as root, then this again:" >&2
    echo "  $(root_command "$*")" >&2
}

# as_root COMMAND...: runs it as root, through sudo when this is not root. Without either it
# prints the one command that runs it as root, and fails.
as_root() {
    if ! may_become_root; then
        tell_root_command "$@"
        return 1
    elif [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The package manager's own output goes to this log, shown only when it fails.
SETUP_LOG=$(project_root)/build/setup.log

# apt-get, quietly: its output is kept in SETUP_LOG and shown only on failure.
apt_quietly() {
    if ! may_become_root; then
        tell_root_command apt-get "$@"
        return 1
    fi
    mkdir -p "$(dirname "$SETUP_LOG")"
    echo "== $(date '+%F %T') apt-get $*" >>"$SETUP_LOG"
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$SETUP_LOG" 2>&1; then
        tail -n 40 "$SETUP_LOG" >&2
        echo "apt-get $1 failed; its whole output is in $SETUP_LOG" >&2
        return 1
    fi
}

# Whether dpkg has the package installed.
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# install_missing PACKAGE... : apt-get installs those that dpkg does not have yet. Without root
# or sudo, it prints the one command that installs them all and stops.
install_missing() {
    local wanted=() missing=()
    local pkg
    # Each package once, in the order given.
    mapfile -t wanted < <(printf '%s\n' "$@" | awk '!seen[$0]++')
    for pkg in "${wanted[@]}"; do
        installed "$pkg" || missing+=("$pkg")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    if ! may_become_root; then
        echo "These packages are missing, and there is no sudo here: ${missing[*]}" >&2
        echo "Install them once as root, then run this again:" >&2
        echo "  $(root_install_command "${wanted[@]}")" >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    apt_quietly update || exit 1
    apt_quietly install -y --no-install-recommends "${missing[@]}" || exit 1
}

# build_dependency_names [CONTROL]: the packages the Build-Depends of debian/control (or CONTROL)
# names, as apt-get install takes them: no versions, architectures or profiles, the first of
# alternatives, debhelper for its compatibility level; and build-essential, which
# dpkg-checkbuilddeps always asks for.
build_dependency_names() {
    echo build-essential
    awk '/^Build-Depends:/ { field = 1; sub(/^Build-Depends:/, ""); print; next }
         field && /^[ \t]/ { print; next }
         { field = 0 }' "${1:-$(project_root)/debian/control}" |
        tr ',' '\n' |
        sed -e 's/|.*//' -e 's/[[(<].*//' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' \
            -e 's/^debhelper-compat$/debhelper/' |
        grep -v '^$'
}

# Whether what building the Debian packages needs is installed, as dpkg-checkbuilddeps sees it.
build_dependencies_met() {
    command -v dpkg-checkbuilddeps >/dev/null 2>&1 &&
        (cd "$(project_root)" && dpkg-checkbuilddeps) >/dev/null 2>&1
}

# install_missing_with_build_dependencies PACKAGE... : install_missing, with what building the
# Debian packages needs (debian/control) among them, so that one command installs it all.
install_missing_with_build_dependencies() {
    local wanted=("$@")
    if ! build_dependencies_met; then
        mapfile -t -O "${#wanted[@]}" wanted < <(build_dependency_names)
    fi
    install_missing "${wanted[@]}"
    build_dependencies_met && return 0
    # What a plain install did not meet (a version, say): the build-dep way, as root.
    (cd "$(project_root)" && dpkg-checkbuilddeps) >&2 || true
    local build_dep
    build_dep="apt-get build-dep -y --no-install-recommends $(printf %q "$(project_root)")"
    if ! may_become_root; then
        echo "There is no sudo here. Install them once as root, then run this again:" >&2
        echo "  $(root_command "apt-get update && $build_dep")" >&2
        exit 1
    fi
    echo "Installing the packages' build dependencies (debian/control)"
    apt_quietly update || exit 1
    (cd "$(project_root)" && apt_quietly build-dep -y --no-install-recommends ./) || exit 1
}

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev libsystemd-dev pkgconf qt6-qpa-plugins tzdata)
START_PACKAGES=("${BUILD_PACKAGES[@]}" libcap2-bin)
PACKAGING_PACKAGES=(desktop-file-utils appstream dpkg-dev debhelper lintian systemd mandoc git)
# The release's default clang, its compiler runtime (the sanitizers and libFuzzer), and llvm,
# whose llvm-symbolizer (on PATH) lets the sanitizers' reports name functions.
SANITIZER_PACKAGES=(clang libclang-rt-dev llvm)
# The suite runs a message bus of its own for the servers' announcement.
TEST_PACKAGES=(dbus-daemon)

# Relayhall listens on UDP port 1000, and ports below 1024 are privileged on Linux: grant the
# given binary the one capability it needs, unless this user may bind the port already. Returns
# 1, having said how to grant it by hand, when there is no way to become root here.
ensure_bind_privilege() {
    local binary=$1
    if [ "$(id -u)" -eq 0 ] || bind_privilege_granted "$binary"; then
        return 0
    fi
    echo "Relayhall must bind UDP port 1000, which needs privilege on Linux."
    if ! command -v sudo >/dev/null 2>&1; then
        echo "There is no sudo here. Grant the capability as root, then start this again:"
        echo "  $(root_command "/usr/sbin/setcap cap_net_bind_service=+ep $binary")"
        return 1
    fi
    echo "Granting the freshly built binary the capability cap_net_bind_service with sudo:"
    echo "  sudo setcap cap_net_bind_service=+ep $binary"
    sudo /usr/sbin/setcap cap_net_bind_service=+ep "$binary"
}

# Where the kernel keeps the first port an ordinary user may bind.
UNPRIVILEGED_PORT_START=/proc/sys/net/ipv4/ip_unprivileged_port_start

# Whether the given binary may bind UDP port 1000 as this user: every program may (the port
# sysctl), or the binary has the capability. Read where Debian keeps them, not through PATH,
# which has no /usr/sbin for an ordinary user.
bind_privilege_granted() {
    local binary=$1 start getcap
    start=$(cat "$UNPRIVILEGED_PORT_START" 2>/dev/null || echo 1024)
    if [ "$start" -le 1000 ] 2>/dev/null; then
        return 0
    fi
    getcap=$(command -v getcap || echo /usr/sbin/getcap)
    [ -x "$getcap" ] && "$getcap" "$binary" 2>/dev/null | grep -q cap_net_bind_service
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
