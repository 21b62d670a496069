"""Where the package looks for libquem.so, and in which order."""

import os
import shutil
import subprocess
import sys

import quem
from quem import _native


def test_candidates_in_order(tmp_path, monkeypatch):
    # A quem.pc as `cmake --install` writes it, for a prefix of our own.
    pc = tmp_path / "pkgconfig"
    pc.mkdir()
    (pc / "quem.pc").write_text("prefix=/opt/q\nlibdir=${prefix}/lib64\n\nName: quem\n"
                                "Description: x\nVersion: 0.1.0\nLibs: -L${libdir} -lquem\n")
    monkeypatch.setenv("PKG_CONFIG_PATH", str(pc))
    monkeypatch.setenv("QUEM_LIBRARY", "/somewhere/libquem.so.0")
    found = _native.candidates()
    beside = os.path.dirname(os.path.abspath(_native.__file__))
    assert found[:5] == [os.path.join(beside, "libquem.so"), os.path.join(beside, "libquem.so.0"),
                         "/somewhere/libquem.so.0",
                         "/opt/q/lib64/libquem.so", "/opt/q/lib64/libquem.so.0"]
    assert "/usr/local/lib/libquem.so" in found[5:]
    monkeypatch.delenv("QUEM_LIBRARY")
    assert _native.candidates()[2] == "/opt/q/lib64/libquem.so"


def test_the_variable_names_the_library_loaded(tmp_path):
    copy = tmp_path / "libquem-copy.so"
    shutil.copy(quem.library._name, copy)
    env = dict(os.environ, QUEM_LIBRARY=str(copy))
    done = subprocess.run([sys.executable, "-c", "import quem; print(quem.library._name)"],
                          env=env, capture_output=True, text=True, check=True)
    assert done.stdout.strip() == str(copy)
