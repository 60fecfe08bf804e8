#!/usr/bin/env bash
# Builds the Debian package in a scratch folder and checks it as a packager
# would: its fields and dependencies, its contents (dpkg-deb -c), stripped
# programs on the shared C++ runtime, no program under /usr/share, the viewer
# answering --help from the unpacked tree and finding its agent there, and no
# lintian error.
set -euo pipefail
repo=$1 work=$2 version=$3

failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work/out"
deb=$("$repo/scripts/build-package" "$work/out" "$work/build" | tail -1)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "dial-ledger_${version}_${arch}.deb" ] || fail "the package is named $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dial-ledger ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# Computed from the binaries: the C++ runtime is shared, and each program's
# libraries are there.
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/[(|].*//; s/ //g')
for lib in libc6 libstdc++6 libplist3 libsystemd0 libqt6widgets6 libqt6svg6; do
    grep -qxF "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done

listing=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
expect=(
    "./usr/bin/dial-ledger -> ../lib/dial-ledger/bin/dial-ledger"
    ./usr/bin/dialledger ./usr/bin/pppconfd ./usr/bin/pppctl
    ./usr/lib/dial-ledger/bin/dial-ledger
    "./usr/lib/dial-ledger/share/dial-ledger/Dial Ledger.app/dialledger"
    ./usr/share/applications/dial-ledger.desktop
    ./usr/share/metainfo/com.example.dialledger.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/dial-ledger.svg
    ./usr/share/man/man1/dial-ledger.1.gz ./usr/share/man/man1/dialledger.1.gz
    ./usr/share/man/man1/pppctl.1.gz ./usr/share/man/man8/pppconfd.8.gz
    ./lib/systemd/system/pppconfd.service
    ./usr/share/doc/dial-ledger/copyright ./usr/share/doc/dial-ledger/changelog.gz
    ./usr/share/doc/dial-ledger/README.md
)
for entry in "${expect[@]}"; do
    grep -qxF "$entry" <<<"$listing" || fail "the package lacks $entry"
done

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
while IFS= read -r -d '' f; do
    description=$(file -b "$f")
    [[ $description == ELF* ]] || continue
    [[ $description == *", stripped"* ]] || fail "${f#"$tree"} is not stripped"
    [[ $f != "$tree/usr/share/"* ]] || fail "${f#"$tree"} is a program under /usr/share"
done < <(find "$tree" -type f -print0)
readelf -d "$tree/usr/bin/dialledger" | grep -q 'NEEDED.*libstdc++\.so' ||
    fail "the agent does not use the shared C++ runtime"

help=$("$tree/usr/bin/dial-ledger" --help 2>&1) || fail "dial-ledger --help exits with $?"
grep -q '^Usage: dial-ledger' <<<"$help" || fail "dial-ledger --help prints: $help"
# The viewer follows its link into the private folder and finds the bundle
# beside it there, as it does once installed.
viewer=$(readlink -f "$tree/usr/bin/dial-ledger")
agent_version=$("$(dirname "$viewer")/../share/dial-ledger/Dial Ledger.app/dialledger" -v 2>&1) || true
[ "$agent_version" = "$version" ] || fail "the packaged agent answers '$agent_version' to -v"
# The Help menu opens the manual that the viewer finds from its own folder,
# the README of the package's doc folder; --help names it.
grep -qxF "The manual: $(readlink -f "$tree/usr/share/doc/dial-ledger/README.md")" <<<"$help" ||
    fail "dial-ledger --help does not name the packaged manual: $help"
grep -qx 'ExecStart=/usr/bin/pppconfd' "$tree/lib/systemd/system/pppconfd.service" ||
    fail "the packaged unit does not run /usr/bin/pppconfd with no mode option"

if ! lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian finds errors"
fi

if [ "$failed" = 0 ]; then
    echo "package complete: $deb"
    rm -rf "$work"
fi
exit "$failed"
