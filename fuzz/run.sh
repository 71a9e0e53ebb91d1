#!/bin/sh
# Runs every fuzz target of a build for a set time and fails on any crash,
# sanitizer report, leak, time-out or memory blow-up.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# The committed seeds (fuzz/corpus/<target>) are only read; what a run
# discovers is kept in BUILD_DIR/corpus/<target> for the next run, and the
# input of a failure in BUILD_DIR/artifacts/<target>/.
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-$(cat "$build/fuzz_targets.txt")}

# The address sanitizer records a stack at every allocation and free, for the
# report of a bad access to that memory. The search runs without them: at a
# few hundred allocations an input they were a tenth of the race's targets'
# time. A failing input is run again on its own with the targets' defaults,
# which keep the stacks, so the report in the log has them. Options the caller
# sets in ASAN_OPTIONS come after and win.
report_asan_options=${ASAN_OPTIONS:-}
search_asan_options="malloc_context_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

failed=""
summary=""
for t in $targets; do
    bin="$build/fuzz/fuzz_$t"
    if [ ! -x "$bin" ]; then
        echo "fuzz: no target $t in $build" >&2
        failed="$failed $t"
        continue
    fi
    work="$build/corpus/$t"
    artifacts="$build/artifacts/$t/"
    log="$build/logs/$t.log"
    mkdir -p "$work" "$artifacts" "$build/logs"
    set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$work"
    [ -f "$here/$t.dict" ] && set -- -dict="$here/$t.dict" "$@"
    [ -d "$here/corpus/$t" ] && set -- "$@" "$here/corpus/$t"
    echo "fuzz: $t for ${seconds}s"
    # The outer limit only guards against a fuzzer that never stops by itself.
    ASAN_OPTIONS=$search_asan_options timeout $((seconds + 300)) "$bin" "$@" >"$log" 2>&1
    status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    line="$t: ${execs:-?} executions, ${cov:-cov: ?}, exit $status"
    summary="$summary
  $line"
    if [ "$status" -ne 0 ]; then
        failed="$failed $t"
        echo "fuzz: $t FAILED (exit $status); the end of $log:" >&2
        tail -n 60 "$log" >&2
        ls "$artifacts" >&2
        # A report of bad memory or a leak again, from this run's input,
        # with the stacks of where that memory was taken and given back.
        again=$(ls -t "$artifacts" | grep -E '^(crash|leak)-' | head -n 1)
        if [ -n "$again" ] && grep -qE 'ERROR: (Address|Leak)Sanitizer' "$log"; then
            echo "fuzz: $t, $artifacts$again run again with allocation stacks:" >&2
            ASAN_OPTIONS=$report_asan_options timeout 300 "$bin" "$artifacts$again" >"$log.again" 2>&1
            sed -n '/ERROR: /,/^SUMMARY: /p' "$log.again" >&2
        fi
    fi
done

echo "fuzz summary:$summary"
if [ -n "$failed" ]; then
    echo "fuzz: failed:$failed" >&2
    exit 1
fi
echo "fuzz: all targets ran clean"
