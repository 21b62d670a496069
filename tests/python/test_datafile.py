"""Reading measurement data files: header fields, phase map, intensity frames, units."""

import ctypes
import re

import numpy as np
import pytest

import quem
from quem import _native


def test_header_record_has_the_c_layout(source_dir):
    text = (source_dir / "include/quem/datafile.h").read_text()
    offsets = dict((name, int(offset)) for name, offset in
                   re.findall(r"DF_ASSERT_OFFSET\((\w+), (\d+)\);", text))
    assert len(offsets) == len(_native.HEADER_FIELDS)
    for name, _, _ in _native.HEADER_FIELDS:
        assert getattr(_native.Header, name).offset == offsets[name], name
    size = int(re.search(r"sizeof\(df_header\) == (\d+)", text).group(1))
    assert ctypes.sizeof(_native.Header) == size
    assert ctypes.sizeof(_native.SwInfo) == 38
    assert _native.SwInfo.sw_num3.offset == 36


def check_fields(read, written):
    for name, value in written.items():
        got = read[name]
        if isinstance(value, float):
            assert got == float(np.float32(value)), name
        elif name.startswith("raw_"):
            assert got == bytes(value), name
        elif isinstance(value, list):
            assert got == tuple(value), name
        else:
            assert got == value, name


@pytest.mark.parametrize("name", ["full.dat", "short.dat", "frames.dat"])
def test_reads_what_the_builder_wrote(fixtures, expected, name):
    want = expected[name]
    m = quem.read_measurement(fixtures / name)
    check_fields(m.header, want["header"])
    check_fields(m.sw_info, want["sw_info"])
    assert set(m.header) == {field for field, _, _ in quem.HEADER_FIELDS}
    assert m.header["format_marker"] == (3 if want["header_size"] == 4096 else 0)
    if want["phase"] is None:
        assert m.phase is None and m.phase_window is None
    else:
        x, y, width, height = want["phase"]["window"]
        cells = np.array(want["phase"]["cells"], dtype=np.int64).reshape(height, width)
        assert m.phase_window == quem.Window(x, y, width, height)
        assert m.phase.dtype == np.int32 and m.phase.shape == (height, width)
        np.testing.assert_array_equal(m.phase.mask, cells >= quem.PM_INVALID)
        np.testing.assert_array_equal(np.ma.getdata(m.phase), cells)
        assert m.phase.count() == np.count_nonzero(cells < quem.PM_INVALID)
    if want["intensity"] is None:
        assert m.intensity is None and m.intensity_window is None
    else:
        x, y, width, height = want["intensity"]["window"]
        buckets = want["intensity"]["buckets"]
        assert m.intensity.dtype == np.uint16
        assert m.intensity.shape == (buckets, height, width)
        np.testing.assert_array_equal(m.intensity.ravel(), want["intensity"]["cells"])
        assert m.intensity_window == quem.Window(x, y, width, height)
        assert m.intensity_extra == want["intensity"]["extra"]


def test_texts_are_decoded_one_character_per_byte(fixtures):
    m = quem.read_measurement(fixtures / "full.dat")
    assert m.header["comment"] == "Small map \u00e9t\u00e9"
    assert m.sw_info["sw_text"] == "Quindelora 1.2"


@pytest.mark.parametrize("phase, intensity", [(True, False), (False, True), (False, False)])
def test_sections_can_be_left_out(fixtures, phase, intensity):
    m = quem.read_measurement(fixtures / "full.dat", phase=phase, intensity=intensity)
    assert (m.phase is not None) == phase
    assert (m.intensity is not None) == intensity
    assert m.header["pnm"] == "part-7"


@pytest.mark.parametrize("phase_res, scale_factor, counts_per_wave", [
    (1, 0.5, 65536.0),   # HI, double pass
    (0, 1.0, 4096.0),    # LO
    (2, 0.5, 262144.0),  # SUPER
    (7, 2.0, 2048.0),    # an unknown resolution counts as LO
    (1, 0.3, float(np.float32(32768 / float(np.float32(0.3))))),
])
def test_units_follow_the_grid_scale(phase_res, scale_factor, counts_per_wave):
    header = {"phase_res": phase_res, "scale_factor": scale_factor, "wavelength": 632.8e-9}
    assert quem.grid_scale(header) == counts_per_wave
    counts = np.ma.masked_array(np.array([[0, 4096, -8192], [quem.PM_INVALID, 1, 3]],
                                         dtype=np.int32))
    waves = quem.to_waves(counts, header)
    np.testing.assert_array_equal(waves.mask, [[False, False, False], [True, False, False]])
    np.testing.assert_array_equal(waves.compressed(),
                                  np.array([0, 4096, -8192, 1, 3]) / counts_per_wave)
    nm = quem.to_nanometres(counts, header)
    np.testing.assert_allclose(nm.compressed(),
                               waves.compressed() * float(np.float32(632.8e-9)) * 1e9,
                               rtol=1e-15)
    # A plain array: cells of PM_INVALID or more are no data too.
    plain = quem.to_waves(np.array([5, 0x7FFFFFFF]), header)
    assert list(plain.mask) == [False, True]


def test_measurement_units_use_its_own_header(fixtures):
    m = quem.read_measurement(fixtures / "full.dat")
    scale = quem.grid_scale(m.header)
    assert scale == 65536.0
    np.testing.assert_array_equal(m.waves().compressed(), m.phase.compressed() / scale)
    assert m.waves().mask.tolist() == m.phase.mask.tolist()
    np.testing.assert_allclose(m.nanometres().compressed(),
                               m.waves().compressed() * float(np.float32(632.8e-9)) * 1e9)
