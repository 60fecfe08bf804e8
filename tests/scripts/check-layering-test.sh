#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/check-layering on a scratch copy of the tree: the clean copy passes,
# and each planted include the module table forbids fails, named file:line.
set -u
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fresh_copy() {
    rm -rf "$scratch/tree"
    mkdir "$scratch/tree"
    cp "$source_dir/ARCHITECTURE.md" "$scratch/tree/"
    for module in platform pppctl ledger netconfig agent controller viewer; do
        cp -R "$source_dir/$module" "$scratch/tree/"
    done
}

# expect <exit status> <text the output must hold, or ""> <case>
expect() {
    "$source_dir/scripts/check-layering" "$scratch/tree" >"$scratch/out" 2>&1
    status=$?
    if [ "$status" -ne "$1" ] || { [ -n "$2" ] && ! grep -qF -- "$2" "$scratch/out"; }; then
        echo "FAIL: $3: exit $status (wanted $1), output:"
        cat "$scratch/out"
        failures=$((failures + 1))
    fi
}

# plant <file> <include line>: appended, so its line number is the file's last.
plant() {
    printf '%s\n' "$2" >>"$scratch/tree/$1"
    wc -l <"$scratch/tree/$1" | tr -d ' '
}

fresh_copy
expect 0 "every include allowed" "the clean tree"

# A module reaching up: the ledger into the viewer.
fresh_copy
line=$(plant ledger/Usage.cpp '#include "viewer/core/DLExporter.h"')
expect 1 "ledger/Usage.cpp:$line: #include \"viewer/core/DLExporter.h\"" "ledger includes viewer"

# A module reaching beside: the controller into the agent, from a header.
fresh_copy
line=$(plant controller/LinkSource.h '#  include "agent/AgentState.h"')
expect 1 "controller/LinkSource.h:$line: #include \"agent/AgentState.h\"" "controller includes agent"

# Folders inside a module's folder are rows of their own: the protocol library
# may not include the tool's helper in pppctl/tool/, nor the preferences the
# tool may reach.
fresh_copy
line=$(plant pppctl/PPPWire.cpp '#include "pppctl/tool/ServiceNames.h"')
expect 1 "pppctl/PPPWire.cpp:$line: #include \"pppctl/tool/ServiceNames.h\"" "library includes the tool"
fresh_copy
line=$(plant pppctl/PPPLib.cpp '#include "netconfig/NetworkPreferences.h"')
expect 1 "pppctl/PPPLib.cpp:$line:" "library includes netconfig"

# The viewer's libraries, one a folder: the Qt-free core may not reach the
# window, nor the window's usage/ folder (part of the window's row) the command
# line; the program's own file may reach both.
fresh_copy
line=$(plant viewer/core/DLExporter.cpp '#include "viewer/app/LiveRowModel.h"')
expect 1 "viewer/core/DLExporter.cpp:$line: #include \"viewer/app/LiveRowModel.h\": viewer/core/ may not include viewer/app/" "core includes app"
fresh_copy
line=$(plant viewer/app/usage/UsagePane.cpp '#include "viewer/cli/CommandLine.h"')
expect 1 "viewer/app/usage/UsagePane.cpp:$line: #include \"viewer/cli/CommandLine.h\": viewer/app/ may not" "usage includes cli"
fresh_copy
plant viewer/main.cpp '#include "viewer/app/LiveRowModel.h"' >/dev/null
expect 0 "every include allowed" "the program includes the window"

# Not includes: a commented-out line and a system header are left alone.
fresh_copy
plant platform/Log.cpp '// #include "viewer/core/DLExporter.h"' >/dev/null
plant platform/Log.cpp '#include <viewer/core/DLExporter.h>' >/dev/null
expect 0 "every include allowed" "comment and system include"

# A table that cannot be read is an error, never a pass.
fresh_copy
sed 's/may include/reaches/' "$source_dir/ARCHITECTURE.md" >"$scratch/tree/ARCHITECTURE.md"
expect 2 "no module table" "table without its column"

[ "$failures" -eq 0 ]
