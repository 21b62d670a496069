#!/usr/bin/env bash
# Installs the package offline into a fresh virtual environment that sees the
# system's Debian packages (numpy, setuptools), with the built library copied
# beside the package, and reads the bundled example through the installed copy:
#   pip_install.sh python3 libquem.so source_dir
set -euo pipefail
python=$1 library=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy: setuptools builds inside the package folder.
cp -r "$source/python" "$work/python"
cp "$library" "$work/python/quem/libquem.so"
"$python" -m venv --system-site-packages --without-pip "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$work/python"
rm -rf "$work/python"
cd "$work"
# No QUEM_LIBRARY: the library beside the installed package is the one loaded.
env -u QUEM_LIBRARY -u PYTHONPATH "$work/venv/bin/python" - "$source/examples/sample.dat" "$work" <<'PY'
import os, sys
import quem
where = os.path.realpath(sys.argv[2])
assert os.path.realpath(quem.__file__).startswith(where + "/venv/"), quem.__file__
assert os.path.realpath(quem.library._name) == os.path.realpath(
    os.path.join(os.path.dirname(quem.__file__), "libquem.so")), quem.library._name
m = quem.read_measurement(sys.argv[1])
assert m.phase.shape == (240, 320) and m.phase.count() > 0, m.phase.shape
print("installed quem reads", sys.argv[1], m.phase.shape)
PY
