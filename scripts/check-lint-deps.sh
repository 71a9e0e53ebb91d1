#!/bin/sh
# What `make lint` needs beyond the build: clang-format and clang-tidy
# (Debian's defaults, version 14 in bookworm; .clang-format and .clang-tidy
# are written for that version).
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends clang-format clang-tidy
