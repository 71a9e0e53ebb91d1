#!/usr/bin/env bash
# The host's /metrics scraped by a real Prometheus server: starts the host
# built in BUILD_DIR with its web page, three ovalhub-sim cars that drive a
# practice, and Debian's prometheus with a configuration of its own (a scrape
# every second, its storage in a temporary folder, 127.0.0.1 on a free port),
# then asks the server's HTTP API (/api/v1/query) for the series:
#   - the scrape works (up == 1) and /livez and /readyz answer ok,
#   - ovalhub_cars_connected == 3,
#   - ovalhub_late_ticks_total is there and the tick lateness histogram counts,
#   - ovalhub_laps_total goes up between two queries, and so does
#     ovalhub_received_packets_total,
#   - the scrapes themselves show as ovalhub_http_requests_total{code="200"}.
#   scripts/prometheus-scrape.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: scripts/prometheus-scrape.sh BUILD_DIR}
host_bin=$build/ovalhub
sim_bin=$build/tools/ovalhub-sim/ovalhub-sim
[ -x "$host_bin" ] && [ -x "$sim_bin" ] || { echo "test-prometheus: build the host and ovalhub-sim first" >&2; exit 1; }
command -v prometheus >/dev/null || { echo "test-prometheus: no prometheus (scripts/check-prometheus-deps.sh)" >&2; exit 1; }
started=$(date +%s)

work=$(mktemp -d)
host_pid="" sim_pid="" prom_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $prom_pid $sim_pid $host_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
show() {
  echo "--- host:" >&2; tail -n 30 "$work/host.log" >&2 || true
  echo "--- prometheus:" >&2; tail -n 20 "$work/prometheus.log" >&2 || true
}
fail() { echo "test-prometheus: $*" >&2; show; exit 1; }
mkfifo "$work/console"

# The host with its console on a fifo the script types into, on a free port
# (and the web page on the next one); started again when the port was taken.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  http=$((port + 1))
  "$host_bin" -p "$port" --listen 127.0.0.1 --http "127.0.0.1:$http" --track-length 3000 \
    <"$work/console" >"$work/host.log" 2>&1 &
  host_pid=$!
  exec 3>"$work/console"
  for _ in $(seq 50); do
    grep -q "live timing on\|cannot listen" "$work/host.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "live timing on http://127.0.0.1:$http/" "$work/host.log" && break
  exec 3>&-
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
[ -n "$host_pid" ] || fail "the host did not start"

"$sim_bin" --port "$port" --cars 3 --track-length 3000 --speed 100 --seconds 120 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 150); do
  grep -q "\[car 4\] 3 tracks" "$work/host.log" && break
  sleep 0.1
done
grep -q "\[car 4\] 3 tracks" "$work/host.log" || fail "the three cars did not list their tracks"
# Practice: the cars enter, the session starts by itself and they drive laps.
printf 'track SPEEDWY\npractice\n' >&3

cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: ovalhub
    static_configs:
      - targets: ['127.0.0.1:$http']
CONFIG
for attempt in 1 2 3 4 5; do
  prom_port=$((20000 + RANDOM % 20000))
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$prom_port" --log.level=warn >"$work/prometheus.log" 2>&1 &
  prom_pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1 && break
    kill -0 "$prom_pid" 2>/dev/null || break
    sleep 0.1
  done
  curl -sf "http://127.0.0.1:$prom_port/-/ready" >/dev/null 2>&1 && break
  kill "$prom_pid" 2>/dev/null || true
  wait "$prom_pid" 2>/dev/null || true
  prom_pid=""
done
[ -n "$prom_pid" ] || fail "prometheus did not start"

# The first sample's value of an instant query; empty when there is none.
query() {
  curl -sf "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    jq -r 'if .status == "success" and (.data.result | length) > 0 then .data.result[0].value[1] else "" end'
}
# Waits up to 30 s for the query's value to satisfy the jq test (on "."); the last value.
await() {
  local q=$1 test=$2 value=""
  for _ in $(seq 60); do
    value=$(query "$q")
    [ -n "$value" ] && [ "$(jq -n --argjson v "$value" "\$v | $test")" = true ] && { echo "$value"; return 0; }
    sleep 0.5
  done
  fail "$q never satisfied '$test' (last value: '${value}')"
}

await 'up{job="ovalhub"}' '. == 1' >/dev/null
await 'ovalhub_cars_connected' '. == 3' >/dev/null
echo "test-prometheus: ovalhub_cars_connected == 3"
late=$(await 'ovalhub_late_ticks_total' '. >= 0')
await 'ovalhub_tick_lateness_seconds_count' '. > 0' >/dev/null
echo "test-prometheus: ovalhub_late_ticks_total present ($late)"
laps=$(await 'ovalhub_laps_total' '. > 0')
packets=$(query 'ovalhub_received_packets_total')
sleep 3
more_laps=$(await 'ovalhub_laps_total' ". > $laps")
await 'ovalhub_received_packets_total' ". > $packets" >/dev/null
echo "test-prometheus: ovalhub_laps_total rose from $laps to $more_laps"
await 'ovalhub_http_requests_total{code="200"}' '. > 0' >/dev/null
[ "$(curl -s "http://127.0.0.1:$http/livez")" = ok ] || fail "/livez is not ok"
[ "$(curl -s "http://127.0.0.1:$http/readyz")" = ok ] || fail "/readyz is not ok"

printf 'quit\n' >&3
wait "$host_pid" || fail "the host ended with status $?"
host_pid=""
echo "test-prometheus: scraped by $(prometheus --version 2>&1 | head -n 1); $(( $(date +%s) - started )) s"
