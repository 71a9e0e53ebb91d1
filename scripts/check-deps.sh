#!/bin/sh
# Installs the Debian packages the build needs when they are missing (as root),
# or names them when it cannot.
set -e
missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || missing="$missing $1"; }
for pkg in cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev; do need "$pkg"; done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "missing Debian packages:$missing (sudo apt-get install$missing)" >&2
  exit 1
fi
