#!/usr/bin/env bash
# Installs the Debian package built in BUILD_DIR, checks it as installed, and
# removes it again (also when a check fails):
#   - /usr/bin/ovalhub --help and /usr/bin/ovalhub-sim --help run,
#   - the manual page, the README, the configuration and the Wireshark
#     dissector are where they belong,
#   - systemd-analyze verify accepts the unit (where systemd-analyze exists),
#   - the installed host starts with the packaged configuration and its
#     standard input closed, as the service runs it, and keeps running,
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
         /usr/lib/systemd/system/ovalhub.service /usr/share/ovalhub/wireshark/ovalhub.lua; do
  [ -f "$f" ] || fail "$f is missing"
done
dpkg-query --showformat='${Conffiles}\n' --show ovalhub | grep -q /etc/ovalhub/ovalhub.toml ||
  fail "the configuration is not a conffile"

if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify /usr/lib/systemd/system/ovalhub.service 2>&1 | tee "$work/verify"
  # Without a running systemd (a container) verify also talks about the
  # machine; only lines about the unit file count.
  ! grep -q 'ovalhub.service:' "$work/verify" || fail "systemd-analyze verify reported the unit"
  echo "test-deb: systemd-analyze verify: unit accepted"
else
  echo "test-deb: systemd-analyze not available, unit not verified"
fi

# As the service runs it: the packaged configuration, standard input closed.
# The state folder is the service's own under systemd; here a stand-in.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  (cd "$work" && exec /usr/bin/ovalhub --config /etc/ovalhub/ovalhub.toml -p "$port" </dev/null >"$work/host.log" 2>&1) &
  host_pid=$!
  for _ in $(seq 50); do
    grep -q "listening on port\|cannot listen" "$work/host.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "listening on port $port" "$work/host.log" && break
  wait "$host_pid" || true
  host_pid=""
done
[ -n "$host_pid" ] || { cat "$work/host.log" >&2; fail "the installed host did not start"; }
sleep 1
kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the host ended when its standard input closed"; }
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=""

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
