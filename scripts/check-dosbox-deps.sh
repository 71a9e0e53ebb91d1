#!/bin/sh
# What `make test-dosbox` needs beyond the build: DOSBox, the players' real
# transport, and nasm for the DOS relay program that runs inside it.
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends dosbox nasm
