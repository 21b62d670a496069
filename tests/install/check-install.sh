#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a small C
# host program against it: through the CMake package, and where pkg-config is
# present through quem.pc, linked with the shared library and then with the
# static one alone (pkg-config --static names what libquem.a needs).
#   check-install.sh BUILD_DIR SOURCE_DIR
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
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  main="$source/tests/install/consumer/main.c"
  cc -std=c11 "$main" $(pkg-config --cflags --libs quem) -o "$work/pc" -Wl,-rpath,"$prefix/lib"
  "$work/pc"
  echo "pkg-config quem: ok"
  # Without the shared library the linker must take libquem.a, and the C
  # program links only with what Libs.private adds.
  rm -f "$prefix"/lib/libquem.so*
  cc -std=c11 "$main" $(pkg-config --static --cflags --libs quem) -o "$work/pc-static"
  if readelf -d "$work/pc-static" | grep -q 'NEEDED.*libquem'; then
    echo "pkg-config --static: the program still needs libquem.so"; exit 1
  fi
  "$work/pc-static"
  echo "pkg-config --static quem: ok"
fi
