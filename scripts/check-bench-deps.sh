#!/bin/sh
# What `make bench` needs beyond the build: socat, the plain byte relay the
# load benchmark sets beside the sniffer.
exec sh "$(dirname "$0")/ensure-packages.sh" socat
