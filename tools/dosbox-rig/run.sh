#!/usr/bin/env bash
# Races through real DOSBox: every car's bytes pass through DOSBox's emulated
# modem on their way to the host and back. One DOSBox per car runs RELAY.COM,
# which dials the host with the modem on COM1 and relays to COM2, a nullmodem
# port on which one ovalhub-sim car connects. The script plays the operator:
# track selection, a practice, a two-lap race; then checks that every car
# finished in the right order, that each car's messages match the host's one
# for one both ways, that the relays saw no line errors and that the host
# logged no warning. Logs stay in WORK_DIR/<case>/.
#   tools/dosbox-rig/run.sh BUILD_DIR [CASE...]
#   cases: plain-3-115200 plain-1-57600 telnet-3-115200 (default: all three);
#   telnet-standard-3-115200 puts the host in standard --telnet against the
#   modem's telnet mode, the pairing that loses packets holding 255: it shows
#   that the rig catches that loss, and is expected to fail.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
rig_dir=$(cd "$(dirname "$0")" && pwd)
host_bin=$build/ovalhub
sim_bin=$build/tools/ovalhub-sim/ovalhub-sim
work=$build/dosbox-rig
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain-3-115200 plain-1-57600 telnet-3-115200)

track_length=3000
laps=2
dosbox_seconds=90    # wall-clock limit of each DOSBox

for bin in "$host_bin" "$sim_bin"; do
  [ -x "$bin" ] || { echo "dosbox rig: $bin is not built" >&2; exit 1; }
done
command -v dosbox >/dev/null || { echo "dosbox rig: dosbox is not installed" >&2; exit 1; }
mkdir -p "$work"
nasm -f bin -o "$work/RELAY.COM" "$rig_dir/relay.asm"

# Ports in use on this machine (any state, IPv4 and IPv6), one decimal a line.
used_ports() {
  local hex
  for hex in $(awk 'FNR > 1 { n = split($2, a, ":"); print a[n] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
    echo $((16#$hex))
  done
}
taken_here=" "
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    case $taken_here in *" $p "*) continue ;; esac
    used_ports | grep -qx "$p" && continue
    taken_here="$taken_here$p "
    echo "$p"
    return
  done
}

# Waits until FILE holds at least COUNT lines matching the extended regex.
wait_for() {  # FILE REGEX COUNT SECONDS
  local deadline=$((SECONDS + $4))
  while [ "$(grep -cE -- "$2" "$1" 2>/dev/null || true)" -lt "$3" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

pids=()
stop_all() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT

failures=()
problems=()
problem() { problems+=("$*"); echo "  FAIL: $*"; }

run_case() {  # NAME CARS DIVISOR TELNET(0/1) [HOST_TELNET_OPTION]
  local name=$1 cars=$2 divisor=$3 telnet=$4 host_telnet=${5:---telnet=dosbox}
  local dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir/home"
  problems=()
  local baud=$((115200 / divisor))
  echo "dosbox rig: $name ($cars car(s), $baud baud, modem $([ "$telnet" = 1 ] && echo "telnet (ATNET1), host $host_telnet" || echo plain))"
  local started=$SECONDS

  local port
  port=$(free_port)
  local host_args=(-p "$port" -vv --laps "$laps" --track-length "$track_length")
  [ "$telnet" = 1 ] && host_args+=("$host_telnet")
  mkfifo "$dir/console"
  "$host_bin" "${host_args[@]}" <"$dir/console" >"$dir/host.log" 2>&1 &
  local host_pid=$!
  pids+=("$host_pid")
  exec 3>"$dir/console"
  if ! wait_for "$dir/host.log" "ovalhub host listening on port $port" 1 10; then
    problem "the host did not start"
    stop_all
    return
  fi
  echo "autogo off" >&3   # each session starts on our go

  local k names=() nullports=() dosbox_pids=() sim_pids=()
  for ((k = 1; k <= cars; k++)); do
    local car_dir=$dir/car$k nullport
    nullport=$(free_port)
    nullports+=("$nullport")
    mkdir -p "$car_dir"
    cp "$work/RELAY.COM" "$car_dir/RELAY.COM"
    cat >"$car_dir/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=4
[cpu]
core=normal
cycles=fixed 10000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[serial]
serial1=modem listenport:0
serial2=nullmodem port:$nullport transparent:1 txdelay:1
[autoexec]
mount c "$car_dir"
c:
relay $divisor $telnet 127.0.0.1:$port
exit
EOF
    HOME=$dir/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      timeout -k 5 "$dosbox_seconds" dosbox -conf "$car_dir/dosbox.conf" -exit >"$car_dir/dosbox.log" 2>&1 &
    dosbox_pids+=($!)
    pids+=($!)
  done
  # Every modem has dialed in before the cars start: the host then hears the
  # cars at once and no HELLO waits in a UART for the dial.
  if ! wait_for "$dir/host.log" "^connection from .* -> car [0-9]+" "$cars" 30; then
    problem "not every DOSBox dialed the host"
  else
    for ((k = 1; k <= cars; k++)); do
      local letter
      letter=$(printf "\\x$(printf %x $((64 + k)))")
      names+=("${letter}1")
      "$sim_bin" --port "${nullports[k - 1]}" --name "$letter" --track-length "$track_length" --speed 100 \
        --laps "$laps" --seconds 60 --verbose >"$dir/sim$k.log" 2>&1 &
      sim_pids+=($!)
      pids+=($!)
    done
    local step ok=1
    for step in "tracks:[0-9]+ tracks$:$cars" "cmd:track SPEEDWY" "sim:track selected: " "cmd:practice" \
                "host:entering session$:$cars" "cmd:go" "sim:green flag" "cmd:race" \
                "host:entering session$:$((2 * cars))" "cmd:go"; do
      local kind=${step%%:*} rest=${step#*:}
      case $kind in
        cmd) echo "$rest" >&3 ;;
        tracks | host)
          local text=${rest%:*} count=${rest##*:}
          wait_for "$dir/host.log" "^\[car [0-9]+\] $text" "$count" 30 || { problem "host: waited for '$text' x$count"; ok=0; break; } ;;
        sim)
          for ((k = 1; k <= cars; k++)); do
            wait_for "$dir/sim$k.log" "\] $rest" 1 30 || { problem "sim $k: waited for '$rest'"; ok=0; break 2; }
          done ;;
      esac
    done
    for ((k = 1; k <= cars; k++)); do
      local status=0
      if [ "$ok" = 1 ]; then wait "${sim_pids[k - 1]}" || status=$?; else kill "${sim_pids[k - 1]}" 2>/dev/null || true; wait "${sim_pids[k - 1]}" || status=$?; fi
      [ "$status" = 0 ] || problem "car $k (ovalhub-sim) ended with status $status"
      grep -qx "all 1 cars ok" "$dir/sim$k.log" || problem "car $k: no 'all 1 cars ok'"
    done
  fi
  echo "quit" >&3
  exec 3>&-
  local host_status=0
  wait "$host_pid" || host_status=$?
  [ "$host_status" = 0 ] || problem "the host ended with status $host_status"
  # The relays end when their car leaves; DOSBox exits after them.
  for ((k = 1; k <= cars; k++)); do
    local status=0
    wait "${dosbox_pids[k - 1]}" || status=$?
    [ "$status" = 0 ] || problem "car $k: DOSBox ended with status $status$([ "$status" = 124 ] && echo " (time limit)")"
  done
  pids=()

  check_case "$dir" "$cars" "$telnet" "${names[@]}"
  echo "  $((SECONDS - started)) s"
  if [ ${#problems[@]} -gt 0 ]; then
    failures+=("$name")
    echo "  logs: $dir"
  fi
}

check_case() {  # DIR CARS TELNET NAMES...
  local dir=$1 cars=$2 telnet=$3
  shift 3
  local names=("$@") k ff_to_car=0 ff_to_host=0
  grep -i "warning" "$dir/host.log" >/dev/null && problem "host warning: $(grep -i -m1 warning "$dir/host.log")"
  for ((k = 1; k <= cars; k++)); do
    local status_file
    status_file=$(find "$dir/car$k" -maxdepth 1 -iname relay.txt | head -n1)
    if [ -z "$status_file" ]; then
      problem "car $k: the relay left no status"
      continue
    fi
    local status
    status=$(tr -d '\r' <"$status_file")
    echo "  relay $k: $status"
    case $status in state=car-left* | state=host-left*) ;; *) problem "car $k: relay $status" ;; esac
    for key in line_errors_com1 line_errors_com2 ring_overflow; do
      [[ " $status " == *" $key=0 "* ]] || problem "car $k: relay $key is not 0"
    done
    ff_to_car=$((ff_to_car + $(sed -nE 's/.* ff_to_car=([0-9]+).*/\1/p' <<<"$status")))
    ff_to_host=$((ff_to_host + $(sed -nE 's/.* ff_to_host=([0-9]+).*/\1/p' <<<"$status")))
  done
  # The telnet case proves something only if bytes 255 crossed both ways.
  if [ "$telnet" = 1 ] && { [ "$ff_to_car" = 0 ] || [ "$ff_to_host" = 0 ]; }; then
    problem "no byte 255 crossed the modem (to the cars $ff_to_car, to the host $ff_to_host)"
  fi
  [ ${#names[@]} -eq "$cars" ] || return 0

  # Which car number each stand-in got.
  local numbers=()
  for ((k = 1; k <= cars; k++)); do
    local n
    n=$(sed -nE "s/^\[${names[k - 1]} car ([0-9]+)\] handshake done: .*/\1/p" "$dir/sim$k.log" | head -n1)
    numbers+=("${n:-0}")
    [ -n "$n" ] || problem "car $k: no handshake"
  done

  # Finishing order: one winner, then P2, P3... in the order the others
  # crossed the line after the win.
  local order
  order=$(awk '
    /^\[car [0-9]+\] wins$/ { if (winner) print "second-winner"; winner = $2 + 0; next }
    /^\[car [0-9]+\] finished P[0-9]+$/ { n++; if ($4 != "P" (n + 1)) print "bad-position"; fin[n] = $2 + 0; next }
    winner && /^\[car [0-9]+\] lap / { c = $2 + 0; if (c != winner && !(c in seen)) { seen[c] = 1; cross[++m] = c } }
    END {
      if (!winner) print "no-winner"
      for (i = 1; i <= n; i++) if (fin[i] != cross[i]) print "order"
      printf "finishers %d\n", n
    }' "$dir/host.log")
  grep -qx "finishers $((cars - 1))" <<<"$order" || problem "host: $((cars - 1)) finishers expected ($(tail -n1 <<<"$order"))"
  grep -qvx "finishers .*" <<<"$order" && problem "host: finishing order: $(grep -vx 'finishers .*' <<<"$order" | tr '\n' ' ')"

  # Messages one for one: what the host sent a car is what that car got, in
  # order, and back.
  for ((k = 1; k <= cars; k++)); do
    local n=${numbers[k - 1]} name=${names[k - 1]}
    [ "$n" != 0 ] || continue
    diff <(sed -nE "s/^\[car $n\] -> //p" "$dir/host.log") \
      <(sed -nE "s/^\[$name( car $n)?\] <- //p" "$dir/sim$k.log") >"$dir/car$k/host-to-car.diff" ||
      problem "car $k: host-to-car messages differ (car$k/host-to-car.diff)"
    diff <(sed -nE "s/^\[$name( car $n)?\] -> //p" "$dir/sim$k.log") \
      <(sed -nE "s/^\[car $n\] <- //p" "$dir/host.log") >"$dir/car$k/car-to-host.diff" ||
      problem "car $k: car-to-host messages differ (car$k/car-to-host.diff)"
    local count
    count=$(grep -cE "^\[car $n\] -> " "$dir/host.log" || true)
    [ "$count" -ge 15 ] || problem "car $k: only $count messages from the host"
    grep -qE "summary: .* - ok$" "$dir/sim$k.log" || problem "car $k: summary not ok"
  done
}

start_all=$SECONDS
for c in "${cases[@]}"; do
  case $c in
    plain-3-115200) run_case "$c" 3 1 0 ;;
    plain-1-57600) run_case "$c" 1 2 0 ;;
    telnet-3-115200) run_case "$c" 3 1 1 ;;
    telnet-standard-3-115200) run_case "$c" 3 1 1 --telnet ;;
    *) echo "dosbox rig: unknown case $c" >&2; exit 2 ;;
  esac
done
echo "dosbox rig: ${#cases[@]} case(s) in $((SECONDS - start_all)) s"
if [ ${#failures[@]} -gt 0 ]; then
  echo "dosbox rig: FAILED: ${failures[*]} (logs under $work)" >&2
  exit 1
fi
echo "dosbox rig: passed"
