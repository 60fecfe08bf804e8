#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# pppconfd following NetworkManager: its resident memory and CPU time over a
# window in which five NetworkManager links (the python3-dbusmock stand-in on a
# private system bus) come up and go down, with the real dialledger polling
# them, as bench/sidebyside.sh measures the simulator.
#
#   NM_BENCH_SECONDS=600 bash bench/networkmanager.sh BUILD_DIR
#
# Without NM_BENCH_SECONDS it only says how to run it. Everything runs in a
# private folder (system root, home, system and session buses).
set -euo pipefail

build=${1:-build}
seconds=${NM_BENCH_SECONDS:-}
if [ -z "$seconds" ]; then
    echo "networkmanager: skipped (takes its whole window); run it with"
    echo "  NM_BENCH_SECONDS=600 bash bench/networkmanager.sh $build"
    exit 0
fi
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || {
    echo "networkmanager: python3-dbusmock is not installed (scripts/install-deps)" >&2
    exit 1
}
interval=${NM_BENCH_SAMPLE:-5}

dir=$(mktemp -d "${TMPDIR:-/tmp}/dl-nmbench-XXXXXX")
pids=()
buses=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${buses[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

root=$dir/root home=$dir/home
mkdir -p "$root/var/run" "$home"
start_bus() {
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    buses+=("$(sed -n 2p <<<"$out")")
    sed -n 1p <<<"$out"
}
system_bus=$(start_bus)
session_bus=$(start_bus)
export DBUS_SYSTEM_BUS_ADDRESS=$system_bus

/usr/bin/python3 -m dbusmock --template networkmanager >"$dir/mock.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
    busctl --address="$system_bus" status org.freedesktop.NetworkManager >/dev/null 2>&1 && break
    sleep 0.1
done

DIALLEDGER_SYSROOT=$root HOME=$home "$build/bin/pppconfd" >"$dir/pppconfd.log" 2>&1 &
controller=$!
pids+=("$controller")
NM_BENCH_DRIVE=$((seconds + 30))
/usr/bin/python3 "$here/networkmanager/drive_links.py" "$root" "$NM_BENCH_DRIVE" \
    >"$dir/driver.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
    [ "$(grep -c 'added the PPP service' "$dir/pppconfd.log")" -ge 5 ] && break
    sleep 0.1
done
DIALLEDGER_SYSROOT=$root HOME=$home DBUS_SESSION_BUS_ADDRESS=$session_bus \
    DIALLEDGER_FOREGROUND=1 "$build/bin/dialledger" >"$dir/dialledger.out" 2>&1 &
agent=$!
pids+=("$agent")
sleep 3
for p in "$controller" "$agent"; do
    kill -0 "$p" 2>/dev/null || {
        echo "networkmanager: a program did not stay up" >&2
        cat "$dir"/pppconfd.log "$dir"/dialledger.out >&2
        exit 1
    }
done

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
tck=$(getconf CLK_TCK)
declare -A cpu0 ns0 rss_sum rss_max pss_sum pss_max rss_first
for p in "$controller" "$agent"; do
    cpu0[$p]=$(cpu_ticks "$p") ns0[$p]=$(cpu_ns "$p")
    rss_sum[$p]=0 rss_max[$p]=0 pss_sum[$p]=0 pss_max[$p]=0 rss_first[$p]=$(rss_kib "$p")
done
samples=0
start=$(date +%s)
while [ $(($(date +%s) - start)) -lt "$seconds" ]; do
    for p in "$controller" "$agent"; do
        r=$(rss_kib "$p") s=$(pss_kib "$p")
        rss_sum[$p]=$((rss_sum[$p] + r)) pss_sum[$p]=$((pss_sum[$p] + s))
        [ "$r" -gt "${rss_max[$p]}" ] && rss_max[$p]=$r
        [ "$s" -gt "${pss_max[$p]}" ] && pss_max[$p]=$s
    done
    samples=$((samples + 1))
    sleep "$interval"
done
records=$(cat "$home"/.local/share/dial-ledger/* 2>/dev/null |
    grep -c '<key>date</key>' || true)
ups=$(grep -c ': phase 8, running' "$dir/pppconfd.log" || true)
printf '%-12s %12s %12s %12s %12s %10s %12s\n' program "VmRSS mean" "VmRSS max" "PSS mean" \
    "PSS max" "CPU ticks" "CPU ms"
for p in "$controller" "$agent"; do
    name=pppconfd
    [ "$p" = "$agent" ] && name=dialledger
    ticks=$(($(cpu_ticks "$p") - cpu0[$p]))
    ns=$(($(cpu_ns "$p") - ns0[$p]))
    printf '%-12s %8d KiB %8d KiB %8d KiB %8d KiB %10d %12.1f\n' "$name" \
        $((rss_sum[$p] / samples)) "${rss_max[$p]}" $((pss_sum[$p] / samples)) "${pss_max[$p]}" \
        "$ticks" "$(awk -v n="$ns" 'BEGIN { print n / 1e6 }')"
done
tail -3 "$dir/driver.log"
echo "window ${seconds} s, ${samples} samples every ${interval} s; ${ups} times a link came up;" \
    "${records} records written; pppconfd VmRSS at the start ${rss_first[$controller]} KiB"
