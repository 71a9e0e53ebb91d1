#!/bin/sh
# What `make deb` needs beyond the build: dpkg-shlibdeps (dpkg-dev) and file,
# which CPack uses to find the package's library dependencies, and gzip for
# the manual page.
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends dpkg-dev file gzip
