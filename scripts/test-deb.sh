#!/usr/bin/env bash
# Installs the Debian package built in BUILD_DIR, checks it as installed, and
# removes it again (also when a check fails):
#   - /usr/bin/ovalhub --help and /usr/bin/ovalhub-sim --help run,
#   - the manual page, the README, the configuration and the Wireshark
#     dissector are where they belong,
#   - systemd-analyze verify accepts the unit and an instance of the template
#     unit ovalhub@.service (where systemd-analyze exists),
#   - the installed host starts with the packaged configuration and its
#     standard input closed, as the service runs it, and keeps running,
#   - with the packaged meeting program (its minutes made seconds) and no
#     operator, simulated cars that dial in get a practice and a race, whose
#     results files appear,
#   - purging removes the admin token but keeps the results.
#   scripts/test-deb.sh BUILD_DIR
set -euo pipefail
build=$1
deb=$(ls "$build"/ovalhub_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "test-deb: no package in $build (make deb)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "test-deb: installing a package needs root" >&2; exit 1; }

work=$(mktemp -d)
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  dpkg --purge ovalhub >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-deb: $*" >&2; exit 1; }

dpkg -i "$deb"
dpkg -s ovalhub | grep -q '^Status: install ok installed' || fail "the package is not installed"

/usr/bin/ovalhub --help >"$work/help" || fail "ovalhub --help ended with status $?"
head -n 1 "$work/help" | grep -q '^ovalhub - ' || fail "unexpected --help output: $(head -n 1 "$work/help")"
grep -q -- '--config FILE' "$work/help" || fail "--help does not list --config"
/usr/bin/ovalhub-sim --help >/dev/null || fail "ovalhub-sim --help failed"
for f in /usr/share/man/man1/ovalhub.1.gz /usr/share/doc/ovalhub/README /etc/ovalhub/ovalhub.toml \
         /usr/lib/systemd/system/ovalhub.service /usr/lib/systemd/system/ovalhub@.service \
         /usr/share/ovalhub/wireshark/ovalhub.lua; do
  [ -f "$f" ] || fail "$f is missing"
done
dpkg-query --showformat='${Conffiles}\n' --show ovalhub | grep -q /etc/ovalhub/ovalhub.toml ||
  fail "the configuration is not a conffile"

if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /usr/lib/systemd/system/ovalhub.service 2>&1 | tee "$work/verify"
  # Without a running systemd (a container) verify also talks about the
  # machine; only lines about the unit file count.
  ! grep -q 'ovalhub.service:' "$work/verify" || fail "systemd-analyze verify reported the unit"
  # A template is verified through an instance: a link named as one.
  mkdir -p "$work/units"
  ln -s /usr/lib/systemd/system/ovalhub@.service "$work/units/ovalhub@race1.service"
  systemd-analyze verify "$work/units/ovalhub@race1.service" 2>&1 | tee "$work/verify-template"
  ! grep -q 'ovalhub@race1.service:' "$work/verify-template" || fail "systemd-analyze verify reported the template unit"
  echo "test-deb: systemd-analyze verify: unit and template unit accepted"
else
  echo "test-deb: systemd-analyze not available, unit not verified"
fi

# Starts the installed host as the service runs it, standard input closed,
# in $work (the service's state folder under systemd; here a stand-in), on a
# free port (set in $port) with the web page beside it rather than on 8080,
# which another program of the machine may hold. Arguments: the config file,
# then more options.
start_host() {
  local config=$1
  shift
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    (cd "$work" && exec /usr/bin/ovalhub --config "$config" -p "$port" --http "127.0.0.1:$((port + 1))" "$@" \
       </dev/null >"$work/host.log" 2>&1) &
    host_pid=$!
    for _ in $(seq 50); do
      grep -q "listening on port\|cannot listen\|cannot open" "$work/host.log" 2>/dev/null && break
      sleep 0.1
    done
    sleep 0.2
    grep -q "listening on port $port" "$work/host.log" && kill -0 "$host_pid" 2>/dev/null && return 0
    wait "$host_pid" || true
    host_pid=""
  done
  cat "$work/host.log" >&2
  fail "the installed host did not start"
}

# As the service runs it: the packaged configuration, standard input closed.
start_host /etc/ovalhub/ovalhub.toml
grep -q "live timing on http://127.0.0.1:" "$work/host.log" || fail "the packaged configuration has no live page"
sleep 1
kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the host ended when its standard input closed"; }
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=""

# The packaged meeting program, its minutes made seconds (each change checked,
# so that a change of the packaged lines shows here), with no operator: two
# simulated cars dial in and get a practice and a race.
sed -e 's/^track-wait = "20s"$/track-wait = "2s"/' -e 's/^practice = 5$/practice = "4s"/' \
    -e 's/^race-laps = 10$/race-laps = 2/' -e 's/^results = 1$/results = "2s"/' \
    /etc/ovalhub/ovalhub.toml >"$work/short.toml"
for line in 'track-wait = "2s"' 'practice = "4s"' 'race-laps = 2' 'results = "2s"' 'min-cars = 1' '\[meeting\]'; do
  grep -q "^$line\$" "$work/short.toml" || fail "the packaged meeting program has no line '$line'"
done
start_host "$work/short.toml" --listen 127.0.0.1 --track-length 3000 --results "$work/results" \
  --events "$work/events.jsonl"
/usr/bin/ovalhub-sim --port "$port" --cars 2 --track-length 3000 --speed 100 --seconds 90 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 600); do
  ls "$work"/results/*-race-*.json >/dev/null 2>&1 && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
show() { echo "--- host:" >&2; cat "$work/host.log" >&2; echo "--- sim:" >&2; tail -n 20 "$work/sim.log" >&2; }
ls "$work"/results/*-practice-*.json >/dev/null 2>&1 || { show; fail "no practice results from the meeting program"; }
ls "$work"/results/*-race-*.json >/dev/null 2>&1 || { show; fail "no race results from the meeting program"; }
for step in "> practice (meeting)" "> race (meeting)"; do
  grep -qF "$step" "$work/host.log" || { show; fail "the log does not show '$step'"; }
done
grep -q '"status": "finished"' "$work"/results/*-race-*.json || { show; fail "the race has no winner"; }
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=""
echo "test-deb: the packaged meeting program ran a practice and a race for simulated cars"

# The service's state as a meeting leaves it: a token (made anew at each
# start) and a results file (the meeting's record).
state=/var/lib/ovalhub
mkdir -p "$state/results"
echo '{}' >"$state/results/kept.json"
touch "$state/ovalhub-admin-8080.token"
dpkg --purge ovalhub | tee "$work/purge"
[ -f "$state/results/kept.json" ] || fail "purging deleted the results"
[ ! -e "$state/ovalhub-admin-8080.token" ] || fail "purging kept the admin token"
grep -q "results kept in /var/lib/ovalhub/results" "$work/purge" || fail "purging did not say where the results stay"
rm -rf "$state"
! dpkg -s ovalhub >/dev/null 2>&1 || fail "the package is still installed"
[ ! -e /usr/bin/ovalhub ] || fail "/usr/bin/ovalhub is still there"
echo "test-deb: installed, checked and removed $(basename "$deb")"
