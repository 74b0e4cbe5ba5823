#!/usr/bin/env bash
# Builds the Debian packages the Debian way, from a copy of the source, and checks them as an
# archive would: their contents, their dependencies, their maintainer scripts, lintian on every
# package and on the source package, and the service unit.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "$*"; exit 1; }
# The source as a clone has it: the tracked files (and new ones not yet ignored), no build tree.
mkdir "$out/src"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -co --exclude-standard -z | tar --null -cf - -T -) | tar -xf - -C "$out/src"
else
    (cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$out/src"
fi
cd "$out/src"
dpkg-checkbuilddeps || fail "build dependencies missing: install them with 'apt-get build-dep ./'"
DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$out/binary.log" 2>&1 \
    || { tail -50 "$out/binary.log"; fail "dpkg-buildpackage -b failed"; }
dpkg-buildpackage -us -uc -S >"$out/source.log" 2>&1 \
    || { tail -50 "$out/source.log"; fail "dpkg-buildpackage -S failed"; }
cd "$out"
version=$(dpkg-parsechangelog -l src/debian/changelog -S Version)
server=$out/relayhall_${version}_amd64.deb
daemon=$out/relayhalld_${version}_amd64.deb
client=$out/wisplet_${version}_amd64.deb

contains() { dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "$2" || fail "$(basename "$1") lacks $2"; }
lacks() { ! dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "$2" || fail "$(basename "$1") holds $2"; }

for file in ./usr/bin/Relayhall ./usr/share/man/man1/Relayhall.1.gz \
    ./usr/share/doc/relayhall/copyright ./usr/share/doc/relayhall/changelog.gz \
    ./usr/share/applications/org.relayhall.Relayhall.desktop; do
    contains "$server" "$file"
done
# Debian 12's debhelper puts the unit under /lib, Debian 13's under /usr/lib.
unit_file=$(dpkg-deb -c "$daemon" | awk '{print $6}' |
    grep -xE '\./(usr/)?lib/systemd/system/relayhalld\.service' || true)
[ "$(wc -w <<<"$unit_file")" -eq 1 ] || fail "$(basename "$daemon") holds its unit ${unit_file:-nowhere}"
for file in ./usr/bin/relayhalld ./usr/share/man/man8/relayhalld.8.gz \
    ./usr/bin/relayhallctl ./usr/share/man/man1/relayhallctl.1.gz \
    ./usr/share/doc/relayhalld/copyright; do
    contains "$daemon" "$file"
done
for file in ./usr/bin/Wisplet ./usr/share/man/man1/Wisplet.1.gz ./usr/share/doc/wisplet/copyright \
    ./usr/share/applications/org.relayhall.Wisplet.desktop; do
    contains "$client" "$file"
done
lacks "$server" ./usr/bin/relayhalld
lacks "$server" ./usr/bin/Wisplet
lacks "$client" ./usr/bin/Relayhall

# Dependencies from the binaries themselves; nothing graphical for the headless server.
for deb in "$server" "$daemon" "$client"; do
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libc6 libqt6core6 libqt6network6; do
        case "$depends" in *"$needed"*) ;; *) fail "$(basename "$deb") does not depend on $needed" ;; esac
    done
done
for deb in "$server" "$client"; do
    case "$(dpkg-deb -f "$deb" Depends)" in
    *libqt6widgets6*qt6-qpa-plugins*) ;;
    *) fail "$(basename "$deb") does not depend on the toolkit's widgets and platforms" ;;
    esac
done
case "$(dpkg-deb -f "$daemon" Depends)" in
*libqt6gui6* | *libqt6widgets6* | *qt6-qpa-plugins* | *libgl*) fail "relayhalld depends on a desktop" ;;
esac

mkdir "$out/server" "$out/daemon" "$out/client"
dpkg-deb -e "$server" "$out/server"
dpkg-deb -e "$daemon" "$out/daemon"
dpkg-deb -e "$client" "$out/client"
grep -q 'setcap cap_net_bind_service' "$out/server/postinst" || fail "the server's postinst grants nothing"
grep -q 'warning' "$out/server/postinst" || fail "the server's postinst fails silently"
[ ! -e "$out/client/postinst" ] || fail "the client's package runs a postinst"
# The unit: neither enabled nor started on install, stopped on removal, forgotten on purge.
! grep -q 'deb-systemd-helper enable' <(sed -n '/was-enabled/,$!p' "$out/daemon/postinst") \
    || fail "relayhalld's postinst enables the unit"
! grep 'deb-systemd-invoke' "$out/daemon/postinst" | grep -v -e 'try-restart' -e 'reload' \
    | grep -q start || fail "relayhalld's postinst starts the unit"
# An upgrade reloads a running server, which hands its users to the new program: nothing stops it.
grep -q 'deb-systemd-invoke reload relayhalld.service' "$out/daemon/postinst" \
    || fail "an upgrade does not reload the server"
! grep -q 'deb-systemd-invoke stop' "$out/daemon/preinst" 2>/dev/null \
    || fail "an upgrade stops the server"
grep -q 'deb-systemd-invoke stop relayhalld.service' "$out/daemon/prerm" || fail "removal leaves the unit running"
grep -q "deb-systemd-helper purge 'relayhalld.service'" "$out/daemon/postrm" || fail "purge leaves the unit enabled"
# The service's system user: made on configure, gone on purge, and the one the unit runs as.
grep -q 'adduser --system --group' "$out/daemon/postinst" || fail "relayhalld's postinst makes no user"
grep -q 'deluser --system' "$out/daemon/postrm" || fail "purge leaves relayhalld's user"
# The operator console's group: made on configure, gone on purge, and the unit's own.
grep -q 'addgroup --system --quiet relayhall-operators' "$out/daemon/postinst" \
    || fail "relayhalld's postinst makes no operators' group"
grep -q 'delgroup --system --quiet relayhall-operators' "$out/daemon/postrm" \
    || fail "purge leaves the operators' group"
case "$(dpkg-deb -f "$daemon" Depends)" in *adduser*) ;; *) fail "relayhalld does not depend on adduser" ;; esac
unit=$(dpkg-deb --fsys-tarfile "$daemon" | tar -xOf - "$unit_file")
grep -qx 'User=relayhalld' <<<"$unit" || fail "the unit does not run as relayhalld"
grep -qx 'SupplementaryGroups=relayhall-operators' <<<"$unit" \
    || fail "the unit cannot give the control socket the operators' group"
grep -qx 'RuntimeDirectoryPreserve=restart' <<<"$unit" \
    || fail "the control socket does not outlive a restart"
grep -qx 'RestartPreventExitStatus=2' <<<"$unit" || fail "a bad option restarts the unit"
grep -qx 'FileDescriptorStoreMax=8' <<<"$unit" || fail "the unit keeps no socket and users"
grep -q '^ExecReload=.*relayhalld --reload' <<<"$unit" || fail "the unit's reload does not wait for the answer"
grep -qx 'StartLimitBurst=20' <<<"$unit" || fail "the unit's start limit is not the one its crash loop is paced for"

# Errors and warnings fail the check; information and pedantic tags are printed.
report=$(lintian --pedantic --tag-display-limit 0 "$out"/relayhall_"${version}"_amd64.changes \
    "$out"/relayhall_"${version}"_source.changes 2>/dev/null || true)
echo "$report"
if echo "$report" | grep -E '^[EW]: '; then
    fail "lintian finds errors or warnings"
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
echo "packages $(basename "$server"), $(basename "$daemon") and $(basename "$client") are complete"
