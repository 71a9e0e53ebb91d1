#!/bin/sh
# What the native build and its tests need.
exec sh "$(dirname "$0")/ensure-packages.sh" cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libtomlplusplus-dev libboost1.81-dev
