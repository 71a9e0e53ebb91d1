#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DOVALHUB_BENCH=ON.
#   bench/run.sh BUILD_DIR [benchmark options...]
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [benchmark options]}
shift
exec "$build/bench/ovalhub_bench" "$@"
