#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build into a scratch prefix and checks the tree: the four
# programs, the agent bundle beside the viewer's folder (where the viewer looks
# for it, <bin>/../share/dial-ledger), the desktop entry, the AppStream
# metadata, the icon, the manual pages, the README the Help menu opens and the
# controller's systemd unit; then
# that the desktop's and the system's own validators accept those files.
set -euo pipefail
cmake=$1 build=$2 unit_sbindir=$3 version=$4

prefix=$(mktemp -d "${TMPDIR:-/tmp}/dl-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAIL: $*"; failed=1; }

for program in bin/dial-ledger bin/dialledger sbin/pppconfd bin/pppctl \
    "share/dial-ledger/Dial Ledger.app/dialledger"; do
    [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "no program $program"
done
desktop=share/applications/dial-ledger.desktop
metainfo=share/metainfo/com.example.dialledger.metainfo.xml
unit=lib/systemd/system/pppconfd.service
man_pages=(share/man/man1/dial-ledger.1.gz share/man/man1/dialledger.1.gz
    share/man/man1/pppctl.1.gz share/man/man8/pppconfd.8.gz)
for file in "$desktop" "$metainfo" share/icons/hicolor/scalable/apps/dial-ledger.svg \
    share/icons/hicolor/48x48/apps/dial-ledger.png "$unit" \
    share/doc/dial-ledger/README.md "${man_pages[@]}" \
    share/bash-completion/completions/dial-ledger share/bash-completion/completions/pppctl \
    share/bash-completion/completions/pppconfd include/pppctl/PPPLib.h \
    lib/libpppctl.so.0 lib/pkgconfig/pppctl.pc; do
    [ -f "$prefix/$file" ] || fail "no file $file"
done

# The bundle carries a working agent, and the viewer's way to it resolves.
agent_version=$("$prefix/bin/../share/dial-ledger/Dial Ledger.app/dialledger" -v 2>&1) || true
[ "$agent_version" = "$version" ] || fail "the bundled agent answers '$agent_version' to -v"

manual_line=$("$prefix/bin/dial-ledger" --help | grep '^The manual: ' || true)
[ "$manual_line" = "The manual: $(readlink -f "$prefix/share/doc/dial-ledger/README.md")" ] ||
    fail "the installed viewer names '$manual_line' as its manual"
grep -qx 'Exec=dial-ledger' "$prefix/$desktop" || fail "the desktop entry does not start dial-ledger"
grep -qx 'Icon=dial-ledger' "$prefix/$desktop" || fail "the desktop entry does not name the icon"
grep -qx "ExecStart=$unit_sbindir/pppconfd" "$prefix/$unit" ||
    fail "the unit does not run $unit_sbindir/pppconfd with no mode option"
grep -qx 'Name\[de\]=.*' "$prefix/$desktop" && grep -qx 'Comment\[de\]=.*' "$prefix/$desktop" ||
    fail "the desktop entry has no German name and comment"
grep -q 'xml:lang="de"' "$prefix/$metainfo" || fail "the metadata has no German texts"
grep -q '<project_license>GPL-2.0-or-later' "$prefix/$metainfo" ||
    fail "the metadata names no project licence"

# Validators: their complaints are printed as they come.
desktop-file-validate "$prefix/$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --pedantic "$prefix/$metainfo" >"$prefix/appstream.log" 2>&1 ||
    { cat "$prefix/appstream.log"; fail "appstreamcli rejects the metadata"; }
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$prefix/$metainfo" ||
    fail "the metadata does not launch $(basename "$desktop")"
# A new version needs its release notes: the newest release is this version.
newest=$(grep -o '<release version="[^"]*"' "$prefix/$metainfo" | head -1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the newest release in the metadata is '$newest', not $version"
newest_date=$(grep -o '<release version="[^"]*" date="[^"]*"' "$prefix/$metainfo" | head -1 |
    cut -d'"' -f4)
# debian/changelog's newest release entry is the same version on the same day.
changelog=$(dirname "$0")/../../debian/changelog
changelog_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
changelog_day=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%Y-%m-%d)
[ "$changelog_version" = "$version" ] && [ "$changelog_day" = "$newest_date" ] ||
    fail "debian/changelog's newest entry is $changelog_version of $changelog_day, not $version of $newest_date"

for page in "${man_pages[@]}"; do
    [ -f "$prefix/$page" ] || continue
    warnings=$(zcat "$prefix/$page" | LC_ALL=C.UTF-8 groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
    # (grep reads the whole page: one stopping early would break zcat's pipe.)
    text=$(zcat "$prefix/$page")
    grep -q "^\.TH .*\"Dial Ledger $version\"" <<<"$text" ||
        fail "$page does not carry the version $version"
    # The page's date is the release's, the newest entry of the metadata's.
    grep -q "^\.TH [^ ]* [0-9] $newest_date " <<<"$text" ||
        fail "$page is not dated $newest_date"
done

# The unit checked as systemd would load it, its program being this tree's.
mkdir -p "$prefix/verify"
sed "s|^ExecStart=$unit_sbindir/|ExecStart=$prefix/sbin/|" "$prefix/$unit" \
    >"$prefix/verify/pppconfd.service"
systemd-analyze verify --man=no "$prefix/verify/pppconfd.service" ||
    fail "systemd-analyze rejects the unit"
# Its exposure as systemd scores it: the directives that confine the daemon
# (and the pppd it starts) must stay in place.
exposure=$(systemd-analyze security --offline=yes "$prefix/verify/pppconfd.service" 2>&1 |
    sed -n 's/.*Overall exposure level for pppconfd.service: \([0-9.]*\).*/\1/p')
if [ -z "$exposure" ]; then
    fail "systemd-analyze security gives no exposure level for the unit"
elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 4.5) }'; then
    fail "the unit's exposure level is $exposure, above 4.5"
else
    echo "pppconfd.service exposure level: $exposure"
fi

if [ "$failed" = 0 ]; then
    echo "installed tree complete"
fi
exit "$failed"
