#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small C
# host program against it through the CMake package and, where pkg-config is
# present, through quem.pc.   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1; source=$2
prefix=$(mktemp -d); work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"
echo "find_package(Quem): ok"
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quem)
  cc -std=c11 "$source/tests/install/consumer/main.c" $flags -o "$work/pc" -Wl,-rpath,"$prefix/lib"
  "$work/pc"
  echo "pkg-config quem: ok"
fi
