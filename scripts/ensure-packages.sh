#!/bin/sh
# Installs the named Debian packages that are missing (as root), or names them
# and fails when it cannot. Options before the names go to apt-get install
# (e.g. --no-install-recommends).
set -e
options=""
while [ $# -gt 0 ] && [ "${1#--}" != "$1" ]; do options="$options $1"; shift; done
missing=""
for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $options $missing
else
    echo "missing Debian packages:$missing (sudo apt-get install$options$missing)" >&2
    exit 1
fi
