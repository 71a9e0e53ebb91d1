#!/bin/sh
# What `make test-prometheus` needs beyond the build: Debian's Prometheus
# server, which scrapes the host, and curl and jq to ask its HTTP API. Its
# package also ships a systemd unit; the test starts a server of its own.
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends prometheus curl jq
