#!/bin/sh
# What `make test-pcap` needs beyond the build: tshark, which opens the
# sniffer's captures with the project's Lua dissector. Its package asks
# whether non-root users may capture; the installer answers non-interactively
# with the default (no), which the tests do not need: they only read files.
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends tshark
