#!/bin/sh
# What `make test-browser` needs beyond the build: Debian's Chromium (the
# test drives it; nothing downloads a browser of its own), Node.js and npm for
# the test script, then the script's locked packages from the npm registry.
set -e
here=$(dirname "$0")
sh "$here/ensure-packages.sh" --no-install-recommends chromium
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || sh "$here/ensure-packages.sh" nodejs npm
cd "$here/../tests/browser"
# Only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.ovalhub-lock; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json node_modules/.ovalhub-lock
fi
