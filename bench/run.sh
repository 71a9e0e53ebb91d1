#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DOVALHUB_BENCH=ON and prints one
# table: the micro-benchmarks first, then the load run of the built host with
# a full field (BENCH_SECONDS of racing, default 60).
#   bench/run.sh BUILD_DIR [benchmark options...]
# Raw output and the logs of the host, the sniffer and socat stay in
# BUILD_DIR/bench-results.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [benchmark options]}
shift
seconds=${BENCH_SECONDS:-60}
out="$build/bench-results"
mkdir -p "$out"

echo "micro-benchmarks (output in $out/micro.txt) ..."
if ! "$build/bench/ovalhub_bench" --benchmark_out="$out/micro.json" --benchmark_out_format=json "$@" \
    > "$out/micro.txt" 2>&1; then
  cat "$out/micro.txt" >&2
  exit 1
fi
echo "load run: $seconds s of racing with a full field ..."
exec "$build/bench/load/ovalhub_load" --ovalhub "$build/ovalhub" --seconds "$seconds" \
  --micro "$out/micro.json" --logs "$out"
