#!/bin/sh
# Packs the Windows build into BUILD_DIR/ovalhub-<version>-win64.zip: the
# programs, the operator's README and a configuration in one folder of the
# same name.
#   scripts/pack-windows.sh BUILD_DIR
set -e
build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
name=ovalhub-$version-win64
stage=$build/package
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/$name"
cp "$build/ovalhub.exe" "$stage/$name/"
# The operator's README and a ready configuration, with Windows line ends so
# that every editor shows them right.
for text in README.txt ovalhub.toml; do
  sed 's/\r*$/\r/' "packaging/windows/$text" >"$stage/$name/$text"
done
cp tools/wireshark/ovalhub.lua "$stage/$name/"
# The game stand-in comes along once it is part of the build.
sim=$build/tools/ovalhub-sim/ovalhub-sim.exe
[ -f "$sim" ] && cp "$sim" "$stage/$name/"
(cd "$stage" && cmake -E tar cf "../$name.zip" --format=zip "$name")
rm -rf "$stage"
echo "packed $build/$name.zip:" $(cd "$build" && cmake -E tar tf "$name.zip" | sed "s|^$name/||" | grep .)
