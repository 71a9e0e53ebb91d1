#!/bin/sh
# What the Windows build and its tests need: mingw-w64 with posix threads,
# 64-bit Wine alone (no 32-bit architecture needed), and GoogleTest's sources,
# which the cross build compiles; the header-only JSON and HTTP libraries, and
# curl, which fetches the web state from the host under Wine. Wine's
# recommends (fonts, sound, 3-D, ...) are of no use to console programs.
exec sh "$(dirname "$0")/ensure-packages.sh" --no-install-recommends \
    cmake ninja-build make g++-mingw-w64-x86-64-posix wine64 googletest \
    nlohmann-json3-dev libboost1.81-dev curl
