#!/usr/bin/env bash
# Builds the two Debian packages from the test build and checks them as an archive would:
# their contents, their control data, lintian, and the service unit.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
server=$(ls "$out"/relayhall_*.deb)
client=$(ls "$out"/wisplet_*.deb)

fail() { echo "$*"; exit 1; }
contains() { dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "$2" || fail "$(basename "$1") lacks $2"; }
lacks() { ! dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "$2" || fail "$(basename "$1") holds $2"; }

for file in ./usr/bin/Relayhall ./usr/bin/relayhalld ./usr/lib/systemd/system/relayhalld.service \
    ./usr/share/man/man1/Relayhall.1.gz ./usr/share/man/man8/relayhalld.8.gz \
    ./usr/share/doc/relayhall/copyright ./usr/share/doc/relayhall/changelog.gz \
    ./usr/share/applications/org.relayhall.Relayhall.desktop; do
    contains "$server" "$file"
done
lacks "$server" ./usr/bin/Wisplet
for file in ./usr/bin/Wisplet ./usr/share/man/man1/Wisplet.1.gz ./usr/share/doc/wisplet/copyright \
    ./usr/share/applications/org.relayhall.Wisplet.desktop; do
    contains "$client" "$file"
done
lacks "$client" ./usr/bin/Relayhall

for deb in "$server" "$client"; do
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libc6 libqt6core6 libqt6widgets6 libqt6network6 qt6-qpa-plugins; do
        case "$depends" in *"$needed"*) ;; *) fail "$(basename "$deb") does not depend on $needed" ;; esac
    done
done
mkdir "$out/server" "$out/client"
dpkg-deb -e "$server" "$out/server"
dpkg-deb -e "$client" "$out/client"
grep -q 'setcap cap_net_bind_service' "$out/server/postinst" || fail "the server's postinst grants nothing"
grep -q 'warning' "$out/server/postinst" || fail "the server's postinst fails silently"
[ ! -e "$out/client/postinst" ] || fail "the client's package runs a postinst"
dpkg-deb -f "$server" Description | grep -q 'cap_net_bind_service'

if command -v lintian >/dev/null 2>&1; then
    # Errors and warnings fail the check; information tags are printed.
    report=$(lintian --pedantic --tag-display-limit 0 "$server" "$client" 2>/dev/null || true)
    if echo "$report" | grep -E '^[EW]: '; then
        fail "lintian finds errors or warnings"
    fi
fi

if command -v systemd-analyze >/dev/null 2>&1; then
    # The unit as installed, pointing at the freshly built program.
    sed -e "s|^ExecStart=/usr/bin/relayhalld|ExecStart=$build/relayhalld/relayhalld|" \
        -e '/^Documentation=/d' "$source/packaging/relayhalld.service" >"$out/relayhalld.service"
    verify=$(systemd-analyze verify "$out/relayhalld.service" 2>&1 || true)
    [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
    systemd-analyze security --offline=yes --threshold=20 "$out/relayhalld.service" >/dev/null \
        || fail "the unit's exposure is above 2.0"
fi
echo "packages $(basename "$server") and $(basename "$client") are complete"
