#!/usr/bin/env bash
# One race under Wine, all Windows builds: the host and three simulated cars.
# The operator's console is a FIFO, so the script types the commands a person
# would: pick the track once every car has listed its tracks, start the race,
# and quit once the cars are through. Fails on any failure or time-out.
#   scripts/windows-race.sh HOST_EXE SIM_EXE [WORK_DIR]
set -euo pipefail

host_exe=$1
sim_exe=$2
work=${3:-build/windows-race}
wine=${WINE:-$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || command -v wine)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine}

laps=3
track_length=20000   # dlong units; 400 a tick makes a lap of under two seconds
cars=3

rm -rf "$work"
mkdir -p "$work"
host_log=$work/host.log
sim_log=$work/sim.log
console=$work/console
mkfifo "$console"

host_pid=""
sim_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $sim_pid $host_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The token file the host made in the working directory.
  [ -n "${web_port:-}" ] && rm -f "ovalhub-admin-$web_port.token"
  return 0
}
trap cleanup EXIT

fail() {
  echo "windows race: $*" >&2
  echo "--- host log ($host_log)" >&2
  cat "$host_log" >&2 2>/dev/null || true
  echo "--- sim log ($sim_log)" >&2
  cat "$sim_log" >&2 2>/dev/null || true
  exit 1
}

# Waits until FILE holds at least COUNT lines matching the fixed text.
wait_for() {  # FILE TEXT COUNT SECONDS
  local deadline=$((SECONDS + $4))
  while [ "$(grep -cF -- "$2" "$1" 2>/dev/null || true)" -lt "$3" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# A free port: the host tells when it cannot listen, then the next is tried.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  web_port=$((port + 1))
  "$wine" "$host_exe" -p "$port" --laps "$laps" --track-length "$track_length" --http "$web_port" \
    <"$console" >"$host_log" 2>&1 &
  host_pid=$!
  exec 3>"$console"   # the console stays open until the script quits the host
  if wait_for "$host_log" "ovalhub host listening on port $port" 1 60; then break; fi
  grep -qE "cannot listen" "$host_log" || fail "the host did not start"
  exec 3>&-
  wait "$host_pid" || true
  host_pid=""
done
[ -n "$host_pid" ] || fail "no free port found"

"$wine" "$sim_exe" --port "$port" --cars "$cars" --track-length "$track_length" --speed 400 \
  --laps "$laps" --seconds 120 >"$sim_log" 2>&1 &
sim_pid=$!

wait_for "$host_log" "tracks" "$cars" 60 || fail "the cars did not all send their track lists"
echo "track OVAL" >&3
echo "race" >&3

# The web server of the Windows build: its state names the three cars.
state=$(curl -sf --max-time 10 "http://127.0.0.1:$web_port/api/state") || fail "GET /api/state failed"
for n in 1 2 3; do
  case $state in *"\"name\":\"Sim$n\""*) ;; *) fail "GET /api/state does not show Sim$n: $state" ;; esac
done
wait_for "$host_log" "admin token written to " 1 0 || fail "no admin token file"

sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
[ "$sim_status" -eq 0 ] || fail "ovalhub-sim ended with status $sim_status"

echo "quit" >&3
host_status=0
wait "$host_pid" || host_status=$?
host_pid=""
[ "$host_status" -eq 0 ] || fail "the host ended with status $host_status after quit"

grep -qF "all $cars cars ok" "$sim_log" || fail "the simulated cars did not all finish"
wait_for "$host_log" " wins" 1 0 || fail "no winner in the host log"
wait_for "$host_log" " finished P" $((cars - 1)) 0 || fail "not every car finished in the host log"
echo "windows race: host and $cars simulated cars, $laps laps under Wine, /api/state fetched: passed"
