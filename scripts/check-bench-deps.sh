#!/bin/sh
# Installs what `make bench` needs beyond the build (as root) when it is
# missing, or names it when it cannot: socat, the plain byte relay the load
# benchmark sets beside the sniffer.
set -e
missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || missing="$missing $1"; }
for pkg in socat; do need "$pkg"; done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "missing Debian packages:$missing (sudo apt-get install$missing)" >&2
  exit 1
fi
