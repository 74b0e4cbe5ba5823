#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop expects to find there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in Relayhall Wisplet; do
    id=org.relayhall.$program
    for file in bin/$program share/applications/$id.desktop \
        share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml; do
        [ -e "$prefix/$file" ] || { echo "missing from the installed tree: $file"; exit 1; }
    done
    [ -x "$prefix/bin/$program" ] || { echo "not executable: bin/$program"; exit 1; }
    desktop-file-validate "$prefix/share/applications/$id.desktop"
    grep -q '^Categories=Network;Chat;' "$prefix/share/applications/$id.desktop"
done
if command -v appstreamcli >/dev/null 2>&1; then
    # Errors and warnings fail, as lintian takes them, and what the validator found is shown.
    report=$(appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml 2>&1) \
        || { echo "$report"; echo "appstreamcli finds fault with the AppStream data"; exit 1; }
fi
for file in bin/relayhalld lib/systemd/system/relayhalld.service share/man/man8/relayhalld.8 \
    share/man/man1/Relayhall.1 share/man/man1/Wisplet.1; do
    [ -e "$prefix/$file" ] || { echo "missing from the installed tree: $file"; exit 1; }
done
# The unit starts the program this install put there.
grep -qx "ExecStart=$prefix/bin/relayhalld" "$prefix/lib/systemd/system/relayhalld.service" \
    || { echo "the installed unit does not name $prefix/bin/relayhalld"; exit 1; }
if command -v mandoc >/dev/null 2>&1; then
    for page in "$prefix"/share/man/man*/*; do
        mandoc -Tlint -W warning "$page" || { echo "mandoc finds fault with $page"; exit 1; }
    done
fi
echo "installed tree complete"
