#!/bin/sh
# make lint: the layers' include order, clang-format (check only) and
# clang-tidy over the C++ files changed since a base; fails on any finding.
#
#   LINT_BASE=<rev>  what "changed" is measured against. Default: the
#                    merge-base with origin/main when that is not HEAD itself
#                    (a branch), else HEAD~1 (a clone of main: its last
#                    commit, or the merge it ends with); every file when
#                    neither exists (a clone of depth 1). Uncommitted and new
#                    untracked files count as changed too.
#   LINT_ALL=1       every file, whatever changed.
#   LINT_TIDY_ALL=1  clang-tidy over every file under src/ (about 6 minutes
#                    with 2 jobs), clang-format over the changed files.
#   LINT_JOBS=n      clang-tidy runs at once (default 2).
#
# clang-format checks src/ tools/ tests/ bench/ fuzz/; clang-tidy the .cpp
# files under src/ (for a changed header, the .cpp of the same name), with the
# compile commands of a configure-only build in build/lint.
set -eu
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
LINT_JOBS=${LINT_JOBS:-2}
LINT_ALL=${LINT_ALL:-0}
LINT_TIDY_ALL=${LINT_TIDY_ALL:-0}
LINT_BUILD_DIR=${LINT_BUILD_DIR:-build/lint}

all_files() {
    git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h'
}

# The base, or nothing when every file is to be checked.
choose_base() {
    if [ -n "${LINT_BASE:-}" ]; then
        git rev-parse --verify --quiet "$LINT_BASE^{commit}" >/dev/null || {
            echo "lint: LINT_BASE=$LINT_BASE is not a commit here" >&2
            exit 2
        }
        echo "$LINT_BASE"
        return
    fi
    head=$(git rev-parse HEAD)
    if git rev-parse --verify --quiet origin/main >/dev/null; then
        mb=$(git merge-base HEAD origin/main 2>/dev/null || true)
        if [ -n "$mb" ] && [ "$mb" != "$head" ]; then
            echo "$mb"
            return
        fi
    fi
    # A shallow clone of depth 1 lacks the parent: one commit more is asked
    # for (quietly; without it every file is checked).
    if ! git rev-parse --verify --quiet HEAD~1 >/dev/null && [ "$(git rev-parse --is-shallow-repository)" = true ]; then
        GIT_TERMINAL_PROMPT=0 git fetch --quiet --deepen=1 >/dev/null 2>&1 || true
    fi
    if git rev-parse --verify --quiet HEAD~1 >/dev/null; then echo HEAD~1; fi
}

if [ "$LINT_ALL" = 1 ]; then
    files=$(all_files)
    what="every file"
else
    base=$(choose_base)
    if [ -z "$base" ]; then
        files=$(all_files)
        what="every file (no earlier commit to compare with)"
    else
        changed=$( (git diff --name-only --diff-filter=d "$base" --; git ls-files --others --exclude-standard) | sort -u)
        files=$(all_files | grep -Fx "$changed" || true)
        what="the files changed since $(git rev-parse --short "$base")"
    fi
fi
count=$(printf '%s' "$files" | grep -c . || true)
echo "lint: $what: $count C++ file(s)"

failed=""

# 1. The layers' include order (every file under src/ when all are checked).
if [ "$count" -gt 0 ]; then
    if ! sh scripts/check-layers.sh $files; then failed="$failed layers"; fi
fi

# 2. clang-format, check only.
if [ "$count" -gt 0 ]; then
    if ! out=$("$CLANG_FORMAT" --dry-run -Werror $files 2>&1); then
        printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' | sort -u
        echo "lint: clang-format: the files above differ from .clang-format's layout;"
        echo "      clang-format -i FILE... rewrites them (--dry-run shows where)"
        failed="$failed clang-format"
    fi
fi

# 3. clang-tidy over the .cpp files under src/ (a changed header brings its own .cpp).
if [ "$LINT_TIDY_ALL" = 1 ] || [ "$LINT_ALL" = 1 ]; then
    tidy=$(git ls-files -- 'src/*.cpp')
else
    tidy=$(printf '%s\n' "$files" | sed -n 's/^\(src\/.*\)\.\(cpp\|h\)$/\1.cpp/p' | sort -u)
fi
if [ -n "$tidy" ]; then
    cmake -S . -B "$LINT_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVALHUB_TESTS=OFF >/dev/null
    db="$LINT_BUILD_DIR/compile_commands.json"
    # Only what this platform builds (not the _win32 files here).
    tidy=$(for f in $tidy; do [ -f "$f" ] && grep -q "\"file\": \"$PWD/$f\"" "$db" && echo "$f"; done || true)
fi
tidy_count=$(printf '%s' "$tidy" | grep -c . || true)
if [ "$tidy_count" -gt 0 ]; then
    echo "lint: clang-tidy: $tidy_count file(s), $LINT_JOBS at a time"
    log="$LINT_BUILD_DIR/clang-tidy.log"
    start=$(date +%s)
    if printf '%s\n' $tidy | xargs -P "$LINT_JOBS" -n 1 "$CLANG_TIDY" -p "$LINT_BUILD_DIR" --quiet \
        --warnings-as-errors='*' >"$log" 2>&1; then
        tidy_ok=1
    else
        tidy_ok=0
    fi
    echo "lint: clang-tidy took $(($(date +%s) - start)) s"
    if [ "$tidy_ok" = 0 ] || grep -q ': \(warning\|error\): ' "$log"; then
        # The findings once each (a header's come with every file including it).
        grep -v '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' "$log" |
            grep -v '^Error while processing ' | sed "s|$PWD/||" |
            awk '/(^|: )(warning|error): / { show = !seen[$0]++ } show'
        echo "lint: clang-tidy: the findings above (checks in .clang-tidy); fix them, or mark a false"
        echo "      positive with // NOLINT(check-name) and say why"
        failed="$failed clang-tidy"
    fi
fi

if [ -n "$failed" ]; then
    echo "lint: FAILED:$failed"
    exit 1
fi
echo "lint: clean"
