#!/bin/sh
# Installs what the Windows build and its tests need when it is missing (as
# root): mingw-w64 with posix threads, 64-bit Wine alone (no 32-bit
# architecture needed), and GoogleTest's sources, which the cross build
# compiles. Without root it names the packages instead.
set -e
missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || missing="$missing $1"; }
for pkg in cmake ninja-build make g++-mingw-w64-x86-64-posix wine64 googletest; do need "$pkg"; done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update -qq
  # Wine's recommends (fonts, sound, 3-D, ...) are of no use to console programs.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
  echo "missing Debian packages:$missing (sudo apt-get install --no-install-recommends$missing)" >&2
  exit 1
fi
