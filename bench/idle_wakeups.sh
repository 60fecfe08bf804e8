#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# pppconfd at rest: how often it wakes up with no link running, in each of its
# modes, first with no client connected, then with one client that connects
# and says nothing.
#
#   IDLE_BENCH_SECONDS=60 bash bench/idle_wakeups.sh BUILD_DIR
#
# Without IDLE_BENCH_SECONDS it only says how to run it (each mode takes its
# window twice). Everything runs in a private folder: the demo's network
# preferences (two pppd services, no pppd running) in a system root of its
# own, and for the NetworkManager modes the python3-dbusmock stand-in on a
# system bus of its own, with no device and no active connection.
#
# A wake-up is the daemon leaving a sleep: the count of voluntary context
# switches of each of its threads (/proc/<pid>/task/*/status), which grows by
# one each time the process blocks (in epoll_wait, for sd-event) and so once
# per wake-up; involuntary switches (preemption while running) are added, and
# the kernel's count of times it was put on a CPU (/proc/<pid>/schedstat, the
# third field) is shown beside it as a check. Counted from 5 s after start
# (the start-up's own work done) over the window, scaled to one minute.
set -euo pipefail

build=${1:-build}
seconds=${IDLE_BENCH_SECONDS:-}
if [ -z "$seconds" ]; then
    echo "idle wake-ups: skipped (takes 8 windows); run it with"
    echo "  IDLE_BENCH_SECONDS=60 bash bench/idle_wakeups.sh $build"
    exit 0
fi
build=$(cd "$build" && pwd)
# Another pppconfd to measure (an older build, for a comparison).
program=${PPPCONFD:-$build/bin/pppconfd}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=../scripts/demo-env.sh
. "$repo/scripts/demo-env.sh"
have_mock=0
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null && have_mock=1

dir=$(mktemp -d "${TMPDIR:-/tmp}/dl-idle-XXXXXX")
pids=()
buses=()
stop_pids() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
cleanup() {
    stop_pids
    local pid
    for pid in "${buses[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

root=$dir/root home=$dir/home
mkdir -p "$root$(dirname "$DL_PREFERENCES_FILE")" "$root$(dirname "$DL_SOCKET")" "$home"
cp "$repo/data/demo/preferences.plist" "$root$DL_PREFERENCES_FILE"
# The demo's links, never dialling on their own.
sed '/<key>AutoConnect<\/key>/,/<\/dict>/d' "$repo/data/demo/simulator.plist" >"$dir/links.plist"

switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
runs() { awk '{ print $3 }' "/proc/$1/schedstat"; }

# measure LABEL ARGS...: starts pppconfd with ARGS, waits, counts over the window.
measure() {
    local label=$1
    shift
    rm -f "$root$DL_SOCKET"
    DIALLEDGER_SYSROOT=$root HOME=$home "$program" "$@" >"$dir/pppconfd.log" 2>&1 &
    local daemon=$!
    pids+=("$daemon")
    for _ in $(seq 50); do [ -S "$root$DL_SOCKET" ] && break; sleep 0.1; done
    sleep 5
    local clients
    for clients in 0 1; do
        local client=
        if [ "$clients" = 1 ]; then
            # A client that connects and never asks anything.
            /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); time.sleep(1e6)' \
                "$root$DL_SOCKET" &
            client=$!
            pids+=("$client")
            sleep 1
        fi
        local s0 r0 s1 r1
        s0=$(switches "$daemon") r0=$(runs "$daemon")
        sleep "$seconds"
        s1=$(switches "$daemon") r1=$(runs "$daemon")
        kill -0 "$daemon" 2>/dev/null || {
            echo "idle wake-ups: pppconfd $* did not stay up" >&2
            cat "$dir/pppconfd.log" >&2
            return 1
        }
        printf '%-34s %8s %12.1f %12.1f\n' "$label" "$clients" \
            "$(awk -v n=$((s1 - s0)) -v t="$seconds" 'BEGIN { print n * 60 / t }')" \
            "$(awk -v n=$((r1 - r0)) -v t="$seconds" 'BEGIN { print n * 60 / t }')"
        [ -n "$client" ] && kill -TERM "$client" 2>/dev/null
    done
    stop_pids
}

printf '%-34s %8s %12s %12s\n' mode clients "wake-ups/min" "runs/min"
measure "--simulate (demo links, none dialling)" --simulate "$dir/links.plist"
measure "--pppd" --pppd
if [ "$have_mock" = 1 ]; then
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    buses+=("$(sed -n 2p <<<"$out")")
    export DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 1p <<<"$out")
    /usr/bin/python3 -m dbusmock --template networkmanager >"$dir/mock.log" 2>&1 &
    mock=$!
    for _ in $(seq 100); do
        busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" status org.freedesktop.NetworkManager \
            >/dev/null 2>&1 && break
        sleep 0.1
    done
    measure "--networkmanager" --networkmanager
    measure "default (pppd + NetworkManager)"
    kill -TERM "$mock" 2>/dev/null || true
    wait "$mock" 2>/dev/null || true
else
    echo "(NetworkManager modes skipped: python3-dbusmock is not installed)"
fi
echo "window ${seconds} s per line, $(nproc) cores"
