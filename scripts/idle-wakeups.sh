#!/usr/bin/env bash
# Measures how often an idle host wakes up: starts BINARY on a free port with
# no car connected and its console open but silent, lets it settle, then
# counts the voluntary context switches of all its threads over SECONDS.
#   scripts/idle-wakeups.sh BINARY [SECONDS] [extra host options...]
set -euo pipefail
binary=$1
seconds=${2:-10}
shift $(( $# >= 2 ? 2 : 1 ))
work=$(mktemp -d)
host_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/console"

switches() {  # the voluntary context switches of every thread of PID, summed
  local total=0 n
  for f in /proc/"$1"/task/*/status; do
    n=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$f" 2>/dev/null || echo 0)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  "$binary" -p "$port" "$@" <"$work/console" >"$work/host.log" 2>&1 &
  host_pid=$!
  exec 3>"$work/console"   # the console stays open and silent
  for _ in $(seq 50); do
    grep -q "listening on port" "$work/host.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "listening on port $port" "$work/host.log" && break
  exec 3>&-
  wait "$host_pid" || true
  host_pid=""
done
[ -n "$host_pid" ] || { echo "idle-wakeups: the host did not start" >&2; exit 1; }

sleep 1
before=$(switches "$host_pid")
cpu_before=$(awk '{print $14 + $15}' /proc/"$host_pid"/stat)
sleep "$seconds"
after=$(switches "$host_pid")
cpu_after=$(awk '{print $14 + $15}' /proc/"$host_pid"/stat)
hz=$(getconf CLK_TCK)
awk -v n=$((after - before)) -v s="$seconds" -v c=$((cpu_after - cpu_before)) -v hz="$hz" 'BEGIN {
  printf "idle host: %d wake-ups in %d s = %.1f per second, CPU %.3f %% of a core\n", n, s, n / s, 100 * c / hz / s }'
echo quit >&3
