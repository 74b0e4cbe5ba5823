#!/usr/bin/env bash
# Builds the Debian package from the test build and checks its control data.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libcap2-bin; do
    case "$depends" in
    *"$needed"*) ;;
    *) echo "the package does not depend on $needed: $depends"; exit 1 ;;
    esac
done
dpkg-deb -c "$deb" >"$out/contents"
grep -q './usr/bin/Relayhall$' "$out/contents"
grep -q './usr/bin/Wisplet$' "$out/contents"
grep -q './usr/share/applications/org.relayhall.Relayhall.desktop$' "$out/contents"
dpkg-deb -e "$deb" "$out/control"
grep -q 'cap_net_bind_service' "$out/control/postinst"
dpkg-deb -f "$deb" Description | grep -q 'cap_net_bind_service'
echo "package $(basename "$deb") is complete"
