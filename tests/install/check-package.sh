#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian packages from debian/ (scripts/build-package, as `make
# package` does) in a scratch folder and checks them as a packager would:
# the four packages, their contents and dependencies (the controller's pull
# in no Qt), the maintainer scripts that enable, start, restart and stop the
# unit, lintian without errors or warnings, the client library used from C
# through pkg-config, every --help option in the manual pages, the shell
# completions, stripped programs without the build folder in them.
#
#   check-package.sh REPO WORK VERSION
#
# With DL_PREBUILT_DEBS=FOLDER the packages there are checked instead of
# built.
set -euo pipefail
repo=$1 work=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)

failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work/out"
started=$(date +%s)
if [ -n "${DL_PREBUILT_DEBS:-}" ]; then
    # Packages made before (make package): checked as they are.
    cp "$DL_PREBUILT_DEBS"/*.deb "$work/out/"
    ls "$work/out" >"$work/debs.txt"
else
    "$repo/scripts/build-package" "$work/out" "$work/build" >"$work/debs.txt"
fi
echo "the packages took $(($(date +%s) - started)) s to build"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debian_version=$("$repo/scripts/package-version" "$repo")
declare -A deb
for package in pppconfd dial-ledger libpppctl0 libpppctl-dev; do
    deb[$package]="$work/out/${package}_${debian_version}_${arch}.deb"
    [ -f "${deb[$package]}" ] || { fail "no package ${deb[$package]}"; cat "$work/debs.txt"; exit 1; }
done

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
names_of() { tr ',' '\n' <<<"$1" | sed 's/[(|].*//; s/ //g' | sed '/^$/d'; }

# Versions: the package's is the snapshot's or the release's; the programs
# say the release they belong to.
for package in "${!deb[@]}"; do
    [ "$(field "$package" Version)" = "$debian_version" ] ||
        fail "$package: Version $(field "$package" Version), not $debian_version"
done
case $debian_version in
    "$version" | "$version~dev+"*) ;;
    *) fail "the package version $debian_version is not of the release $version" ;;
esac

# Dependencies.
pppconfd_depends=$(field pppconfd Depends)
for lib in libc6 libplist3 libsystemd0; do
    grep -qxF "$lib" <<<"$(names_of "$pppconfd_depends")" || fail "pppconfd lacks $lib: $pppconfd_depends"
done
# What installing pppconfd pulls in, all the way down: no toolkit, no GL.
pulled=$(names_of "$pppconfd_depends" |
    xargs apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances 2>/dev/null |
    grep -v '^ ' | sort -u)
[ "$(wc -l <<<"$pulled")" -gt 3 ] || fail "apt-cache gives no dependencies of pppconfd: $pulled"
qt=$(grep -iE '^(libqt|qt6|libgl|libegl|mesa|libx11)' <<<"$pulled" || true)
[ -z "$qt" ] || fail "installing pppconfd pulls in $(tr '\n' ' ' <<<"$qt")"
grep -q "pppconfd (= $debian_version)" <<<"$(field dial-ledger Depends)" ||
    fail "dial-ledger does not depend on its pppconfd: $(field dial-ledger Depends)"
for lib in libqt6widgets6 libqt6svg6 libstdc++6; do
    grep -qxF "$lib" <<<"$(names_of "$(field dial-ledger Depends)")" ||
        fail "dial-ledger lacks $lib: $(field dial-ledger Depends)"
done
grep -q "libpppctl0 (= $debian_version)" <<<"$(field libpppctl-dev Depends)" ||
    fail "libpppctl-dev does not depend on its library: $(field libpppctl-dev Depends)"
! grep -qiE 'qt|plist' <<<"$(names_of "$(field libpppctl0 Depends)")" ||
    fail "libpppctl0 depends on more than it needs: $(field libpppctl0 Depends)"
# An upgrade from the single package of 0.2 moves pppctl and the unit over.
grep -q 'dial-ledger (<< 0.3~)' <<<"$(field pppconfd Breaks)" ||
    fail "pppconfd does not break the old dial-ledger"
grep -q 'dial-ledger (<< 0.3~)' <<<"$(field pppconfd Replaces)" ||
    fail "pppconfd does not replace the old dial-ledger"

# Contents.
listing() {
    dpkg-deb -c "${deb[$1]}" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'
}
expect() {
    local package=$1 entry list
    shift
    list=$(listing "$package")
    for entry in "$@"; do
        grep -qxF "$entry" <<<"$list" || fail "$package lacks $entry"
    done
}
expect pppconfd ./usr/sbin/pppconfd ./usr/bin/pppctl ./lib/systemd/system/pppconfd.service \
    ./usr/share/man/man8/pppconfd.8.gz ./usr/share/man/man1/pppctl.1.gz \
    ./usr/share/bash-completion/completions/pppctl \
    ./usr/share/bash-completion/completions/pppconfd \
    ./usr/share/doc/pppconfd/copyright ./usr/share/doc/pppconfd/changelog.gz
expect dial-ledger "./usr/bin/dial-ledger -> ../lib/dial-ledger/bin/dial-ledger" \
    ./usr/bin/dialledger ./usr/lib/dial-ledger/bin/dial-ledger \
    "./usr/lib/dial-ledger/share/dial-ledger/Dial Ledger.app/dialledger" \
    ./usr/share/applications/dial-ledger.desktop \
    ./usr/share/metainfo/com.example.dialledger.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/dial-ledger.svg \
    ./usr/share/icons/hicolor/48x48/apps/dial-ledger.png \
    ./usr/share/dial-ledger/icons/hicolor/scalable/apps/dial-ledger-connected.svg \
    ./usr/share/dial-ledger/icons/hicolor/scalable/apps/dial-ledger-warning.svg \
    ./usr/share/man/man1/dial-ledger.1.gz ./usr/share/man/man1/dialledger.1.gz \
    ./usr/share/bash-completion/completions/dial-ledger \
    ./usr/share/doc/dial-ledger/copyright ./usr/share/doc/dial-ledger/README.md
expect libpppctl0 "./usr/lib/$multiarch/libpppctl.so.0 -> libpppctl.so.0.${version#*.}"
expect libpppctl-dev ./usr/include/pppctl/PPPLib.h \
    "./usr/lib/$multiarch/libpppctl.so -> libpppctl.so.0" ./usr/lib/$multiarch/pkgconfig/pppctl.pc
for program in pppconfd pppctl; do
    grep -q "/$program\$" <<<"$(listing dial-ledger)" && fail "dial-ledger holds $program too"
done

tree=$work/tree
for package in "${!deb[@]}"; do
    dpkg-deb -x "${deb[$package]}" "$tree"
done
icon_size=$(file -b "$tree/usr/share/icons/hicolor/48x48/apps/dial-ledger.png" | grep -o '48 x 48' || true)
[ -n "$icon_size" ] || fail "the PNG icon is not 48x48"

# Maintainer scripts: the unit is enabled and started on installation,
# restarted on upgrade, stopped on removal; purge forgets it and removes
# the generated preferences.
control=$work/control
dpkg-deb -e "${deb[pppconfd]}" "$control"
grep -q 'deb-systemd-helper' "$control/postinst" && grep -q 'deb-systemd-invoke' "$control/postinst" ||
    fail "pppconfd's postinst does not enable and start the unit"
grep -q 'deb-systemd-invoke restart' "$control/postinst" ||
    grep -q 'deb-systemd-invoke.*\$_dh_action' "$control/postinst" ||
    fail "pppconfd's postinst does not restart the unit on upgrade"
grep -q 'deb-systemd-invoke stop' "$control/prerm" || fail "pppconfd's prerm does not stop the unit"
grep -q 'deb-systemd-helper purge' "$control/postrm" || fail "pppconfd's postrm does not forget the unit"
grep -q '/etc/dial-ledger/preferences.plist' "$control/postrm" ||
    fail "pppconfd's postrm does not remove the generated preferences"

# Programs: stripped, none under /usr/share, the agent on the shared C++
# runtime, and no path of the build in any file.
while IFS= read -r -d '' f; do
    description=$(file -b "$f")
    [[ $description == ELF* ]] || continue
    [[ $description == *", stripped"* ]] || fail "${f#"$tree"} is not stripped"
    [[ $f != "$tree/usr/share/"* ]] || fail "${f#"$tree"} is a program under /usr/share"
done < <(find "$tree" -type f -print0)
grep -q 'NEEDED.*libstdc++\.so' <<<"$(readelf -d "$tree/usr/bin/dialledger")" ||
    fail "the agent does not use the shared C++ runtime"
leaks=$(grep -rlaF -e "$work" -e "$repo" "$tree" || true)
[ -z "$leaks" ] || fail "the build folder's path is in: $leaks"

help=$("$tree/usr/bin/dial-ledger" --help 2>&1) || fail "dial-ledger --help exits with $?"
viewer=$(readlink -f "$tree/usr/bin/dial-ledger")
agent_version=$("$(dirname "$viewer")/../share/dial-ledger/Dial Ledger.app/dialledger" -v 2>&1) || true
[ "$agent_version" = "$version" ] || fail "the packaged agent answers '$agent_version' to -v"
grep -qxF "The manual: $(readlink -f "$tree/usr/share/doc/dial-ledger/README.md")" <<<"$help" ||
    fail "dial-ledger --help does not name the packaged manual: $help"
grep -qx 'ExecStart=/usr/sbin/pppconfd' "$tree/lib/systemd/system/pppconfd.service" ||
    fail "the packaged unit does not run /usr/sbin/pppconfd with no mode option"

# The manual pages name every option of every --help.
"$here/check-man-options.sh" \
    "$tree/usr/bin/dial-ledger" "$tree/usr/share/man/man1/dial-ledger.1.gz" \
    "$tree/usr/bin/dialledger" "$tree/usr/share/man/man1/dialledger.1.gz" \
    "$tree/usr/bin/pppctl" "$tree/usr/share/man/man1/pppctl.1.gz" \
    "$tree/usr/sbin/pppconfd" "$tree/usr/share/man/man8/pppconfd.8.gz" || fail "the manual pages"

for completion in "$tree"/usr/share/bash-completion/completions/*; do
    bash -n "$completion" || fail "$(basename "$completion"): bash -n finds errors"
done

# The client library from C: the header compiles as C99, pkg-config gives
# the flags, and PPPInit on a socket that is not there answers ENOENT.
exported=$(nm -D --defined-only "$tree/usr/lib/$multiarch/libpppctl.so.0" | awk '{ print $3 }' |
    grep -v '^PPP' | grep -v '^PPPCTL_0$' || true)
[ -z "$exported" ] || fail "libpppctl exports names without the PPP prefix: $exported"
cat >"$work/client.c" <<'C'
#include <errno.h>
#include <stdio.h>
#include <pppctl/PPPLib.h>

int main(void) {
    int32_t ref = -1;
    int32_t status = PPPInit(&ref);
    ppp_status record;
    (void)record;
    printf("%d\n", (int)status);
    return status == ENOENT ? 0 : 1;
}
C
flags=$(PKG_CONFIG_SYSROOT_DIR=$tree PKG_CONFIG_LIBDIR=$tree/usr/lib/$multiarch/pkgconfig \
    pkg-config --cflags --libs pppctl) || fail "pkg-config does not know pppctl"
# shellcheck disable=SC2086
if cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/client" "$work/client.c" $flags; then
    empty_root=$work/empty-root
    mkdir -p "$empty_root"
    result=$(DIALLEDGER_SYSROOT=$empty_root LD_LIBRARY_PATH=$tree/usr/lib/$multiarch \
        "$work/client" 2>/dev/null) ||
        fail "PPPInit on a missing socket answers '$result', not ENOENT"
    libraries=$(LD_LIBRARY_PATH=$tree/usr/lib/$multiarch ldd "$work/client")
    grep -qF "$tree/usr/lib/$multiarch/libpppctl.so.0" <<<"$libraries" ||
        fail "the C program does not use the packaged library: $libraries"
else
    fail "a C99 program does not compile against libpppctl-dev"
fi

if ! lintian --fail-on error,warning --tag-display-limit 0 "${deb[@]}" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian finds errors or warnings"
fi

if [ "$failed" = 0 ]; then
    echo "packages complete: ${deb[*]}"
    rm -rf "$work"
fi
exit "$failed"
