#!/bin/sh
# What the fuzz build needs: clang and the compiler-rt package of its version,
# which carries libFuzzer and the sanitizer runtimes.
set -e
here=$(dirname "$0")
sh "$here/ensure-packages.sh" clang
major=$(clang -dumpversion | cut -d. -f1)
sh "$here/ensure-packages.sh" "libclang-rt-$major-dev"
