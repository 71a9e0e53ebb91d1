#!/usr/bin/env bash
# A race of one ovalhub-sim car through the sniffer with --pcap (lost and
# damaged packets included), then a second caller, then tshark with the
# project's dissector reads the capture and must show: every message the
# sniffer's log shows, in order, with the same direction, id and length; the
# same COMMAND codes and parameters, HELLO names and TRACKSEL track; every
# message the host logs as received; one bad-checksum note per packet the
# car damaged on purpose; no malformed frame and no Lua error.
# Usage: scripts/pcap-race.sh BUILD_DIR
set -euo pipefail
build=${1:?build dir}
root=$(cd "$(dirname "$0")/.." && pwd)
lua="$root/tools/wireshark/ovalhub.lua"
work="$build/pcap-race"
rm -rf "$work"; mkdir -p "$work"
host_bin="$build/ovalhub"; sim_bin="$build/tools/ovalhub-sim/ovalhub-sim"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null \
    || echo $((20000 + RANDOM % 20000)); }
hp=$(free_port); sp=$(free_port)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; exec 3>&- || true; }
trap cleanup EXIT
wait_for() {  # file pattern [count] [seconds]
    local n=${3:-1} t=${4:-30}
    for ((i = 0; i < t * 10; i++)); do
        [ "$(grep -cF -- "$2" "$1" 2>/dev/null || true)" -ge "$n" ] && return 0; sleep 0.1
    done
    echo "pcap-race: timed out waiting for '$2' in $1" >&2; cat "$1" >&2; return 1
}

mkfifo "$work/host.in"
"$host_bin" -p "$hp" --laps 1 --track-length 3000 -vv < "$work/host.in" > "$work/host.log" 2>&1 & pids+=($!)
exec 3> "$work/host.in"
wait_for "$work/host.log" "listening on port $hp"
"$host_bin" -p "$sp" --proxy "127.0.0.1:$hp" --pcap "$work/race.pcap" < /dev/null > "$work/sniffer.log" 2>&1 & pids+=($!)
wait_for "$work/sniffer.log" "proxy: listening on $sp"

"$sim_bin" --port "$sp" --cars 1 --track-length 3000 --speed 100 --laps 1 --seconds 40 \
    --drop 5 --corrupt 5 --seed 7 > "$work/sim.log" 2>&1 & sim=$!
wait_for "$work/host.log" "[car 2] 3 tracks"
echo "track SPEEDWY" >&3
echo "race" >&3
wait "$sim" || { echo "pcap-race: the car did not finish" >&2; cat "$work/sim.log" >&2; exit 1; }
wait_for "$work/sniffer.log" "proxy: session ended"
# A second caller: its own TCP stream in the same file.
"$sim_bin" --port "$sp" --cars 1 --seconds 3 > "$work/sim2.log" 2>&1 || true
wait_for "$work/sniffer.log" "proxy: session ended" 2
cleanup; trap - EXIT

: > "$work/tshark.err"
ts=(run_tshark -n -X "lua_script:$lua" -o "ovalhub.ports:$hp" -r "$work/race.pcap")
# tshark as root: Debian's init.lua sets run_user_scripts_when_superuser, so
# the script is loaded; the "Running as user root" warning is not a failure.
run_tshark() { tshark "$@" 2>>"$work/tshark.err"; }
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL: $1" >&2; diff <(echo "$2") <(echo "$3") | head -20 >&2; fail=1; else echo "ok: $1"; fi; }

# Messages in the sniffer's log: direction id length.
want=$(sed -nE 's/^(C->H|H->C) MESSAGE [^ ]+ \(([0-9]+)\) len ([0-9]+)$/\1 \2 \3/p' "$work/sniffer.log")
tshark_fields() { "${ts[@]}" -Y ovalhub.msg.id -T fields -E aggregator=' ' "$@"; }
got=$(tshark_fields -e ovalhub.msg.dir -e ovalhub.msg.id -e ovalhub.msg.len |
    awk -F'\t' '{ n = split($1, d, " "); split($2, i, " "); split($3, l, " "); for (k = 1; k <= n; k++) print d[k], i[k], l[k] }')
[ -n "$want" ] || { echo "FAIL: no messages in the sniffer log" >&2; fail=1; }
check "every message of the sniffer's log, decoded in order" "$want" "$got"

want=$(sed -nE 's/^(C->H|H->C) COMMAND: code ([0-9]+) param (-?[0-9]+).*/\1 \2 \3/p' "$work/sniffer.log")
got=$(tshark_fields -e ovalhub.msg.dir -e ovalhub.msg.id -e ovalhub.command.code -e ovalhub.command.param |
    awk -F'\t' '{ n = split($1, d, " "); split($2, i, " "); split($3, c, " "); split($4, p, " "); j = 0
                  for (k = 1; k <= n; k++) if (i[k] == 1009) { j++; print d[k], c[j], p[j] } }')
check "COMMAND codes and parameters" "$want" "$got"

want=$(sed -nE 's/^\[car [0-9]+\] <- [^ ]+ \(([0-9]+)\) len ([0-9]+)$/C->H \1 \2/p' "$work/host.log")
got=$(tshark_fields -e ovalhub.msg.dir -e ovalhub.msg.id -e ovalhub.msg.len |
    awk -F'\t' '{ n = split($1, d, " "); split($2, i, " "); split($3, l, " "); for (k = 1; k <= n; k++) if (d[k] == "C->H") print d[k], i[k], l[k] }')
check "every message the host logs as received" "$want" "$got"

got=$("${ts[@]}" -Y 'ovalhub.hello.name' -T fields -e ovalhub.msg.dir -e ovalhub.hello.role -e ovalhub.hello.name | sort -u)
check "HELLO roles and names" "$(printf 'C->H\tSLAVE\tSim1\nH->C\tMASTER\tServer')" "$got"
got=$("${ts[@]}" -Y 'ovalhub.tracksel.track' -T fields -e ovalhub.tracksel.track | sort -u)
check "TRACKSEL track" "SPEEDWY" "$got"
got=$("${ts[@]}" -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e tcp.stream | tr '\n' ' ')
check "one TCP stream per caller" "0 1 " "$got"

corrupted=$(sed -nE 's/.*\(([0-9]+) dropped, ([0-9]+) corrupted\).*/\2/p' "$work/sim.log" | head -1)
flagged=$("${ts[@]}" -Y 'ovalhub.checksum.good == 0' -T fields -e ovalhub.checksum.good | tr ',' '\n' | grep -c -E '^(0|False)$' || true)
[ "${corrupted:-0}" -gt 0 ] || { echo "FAIL: the car damaged no packet" >&2; fail=1; }
check "one bad-checksum note per damaged packet ($corrupted)" "$corrupted" "$flagged"
got=$("${ts[@]}" -Y 'ovalhub.checksum.good == 0' -T fields -e _ws.expert.message | grep -c "Bad checksum" || true)
check "bad checksums carry the expert note" "$flagged" "$got"

malformed=$("${ts[@]}" -Y '_ws.malformed' | wc -l)
check "no malformed frame" "0" "$malformed"
lua_errors=$( { "${ts[@]}" -V; cat "$work/tshark.err"; } | grep -c "Lua Error" || true)
check "no Lua error" "0" "$lua_errors"
! grep -v "Running as user" "$work/tshark.err" | grep -q . || { echo "FAIL: tshark complained:" >&2; cat "$work/tshark.err" >&2; fail=1; }
exit $fail
