#!/bin/sh
# Installs what the fuzz build needs when it is missing (as root): clang and
# the compiler-rt package of its version, which carries libFuzzer and the
# sanitizer runtimes. Names them when it cannot install.
set -e
missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || missing="$missing $1"; }
install_missing() {
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing:$missing"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
        missing=""
    else
        echo "missing Debian packages:$missing (sudo apt-get install$missing)" >&2
        exit 1
    fi
}
need clang
install_missing
major=$(clang -dumpversion | cut -d. -f1)
need "libclang-rt-$major-dev"
install_missing
