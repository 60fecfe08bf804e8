#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every option a program's --help names, and every command of its usage
# lines, appears in its manual page; and the page's .TH date is a date.
#
#   check-man-options.sh PROGRAM MANPAGE [PROGRAM MANPAGE ...]
#
# The help text is read tolerantly: an option is any -x or --word that
# starts a line (after blanks) or follows a blank, "[", "|", "(" or ","; a
# command is the first word after the program's name on a usage line.
# MANPAGE may be gzip-compressed.
set -euo pipefail

failed=0
fail() { echo "FAIL: $*"; failed=1; }

while [ $# -ge 2 ]; do
    program=$1 page=$2
    shift 2
    name=$(basename "$program")
    if ! help=$("$program" --help 2>&1); then
        fail "$name --help exits with an error"
        continue
    fi
    case $page in
        *.gz) text=$(zcat "$page") ;;
        *) text=$(cat "$page") ;;
    esac
    # .TH NAME SECTION DATE ...: a date that date(1) reads as YYYY-MM-DD.
    th_date=$(sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p' <<<"$text" | head -1)
    if ! [[ $th_date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || ! date -d "$th_date" >/dev/null 2>&1; then
        fail "$page: the .TH date '$th_date' is not a date (YYYY-MM-DD)"
    fi
    # The page as words: dashes unescaped, font changes dropped.
    plain=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\(em/ /g' <<<"$text")

    options=$(grep -oE '(^|[][[:space:]|(,])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
        sed -E 's/^[][[:space:]|(,]//' | sort -u || true)
    commands=$(grep -E "^[[:space:]]*([Uu]sage:)?[[:space:]]*$name[[:space:]]+[a-z]" <<<"$help" |
        sed -E "s/^[[:space:]]*([Uu]sage:)?[[:space:]]*$name[[:space:]]+([a-z][a-z-]*).*/\2/" |
        sort -u || true)
    count=0
    for word in $options $commands; do
        count=$((count + 1))
        grep -qE -- "(^|[^A-Za-z0-9-])$word([^A-Za-z0-9-]|\$)" <<<"$plain" ||
            fail "$page does not name '$word' of $name --help"
    done
    [ "$count" -gt 0 ] || fail "no option found in $name --help"
done

exit "$failed"
