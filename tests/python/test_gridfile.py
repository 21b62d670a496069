"""Grid and fringe files: written by the package, read back, and compared with phasexport."""

import subprocess

import numpy as np
import pytest

import quem
from conftest import grid_line

INPUTS = ["full.dat", "short.dat", "example"]


def input_path(name, fixtures, source_dir):
    return source_dir / "examples/sample.dat" if name == "example" else fixtures / name


@pytest.mark.parametrize("name", INPUTS)
def test_grid_is_byte_for_byte_the_tools(name, fixtures, source_dir, phasexport, tmp_path):
    source = input_path(name, fixtures, source_dir)
    by_tool = tmp_path / "tool.grd"
    done = subprocess.run([phasexport, str(source), str(by_tool)], capture_output=True)
    assert done.returncode == 0, done.stderr
    by_package = tmp_path / "package.grd"
    quem.write_grid(by_package, quem.read_measurement(source))
    assert by_package.read_bytes() == by_tool.read_bytes()


@pytest.mark.parametrize("name", INPUTS)
def test_grid_reads_back_as_the_writer_scaled_it(name, fixtures, source_dir, tmp_path):
    m = quem.read_measurement(input_path(name, fixtures, source_dir), intensity=False)
    path = tmp_path / "out.grd"
    quem.write_grid(path, m)
    tokens, values = grid_line(path)
    ssz = float(tokens[tokens.index("SSZ") + 1])

    g = quem.read_grid(path)
    assert g.intensity is None
    assert g.phase.shape == m.phase.shape
    np.testing.assert_array_equal(g.phase.mask, m.phase.mask)
    # The writer halved the counts until they fit 16 bits; the reader shifts
    # them back, the lost low bits staying zero.
    shift = 0
    while (m.phase.compressed() >> shift).min() < -32767 or (m.phase.compressed() >> shift).max() > 32767:
        shift += 1
    np.testing.assert_array_equal(g.phase.compressed(), (m.phase.compressed() >> shift) << shift)
    written = np.array(values)
    np.testing.assert_array_equal(written[m.phase.mask.ravel()], -32768)
    np.testing.assert_array_equal(written[~m.phase.mask.ravel()], m.phase.compressed() >> shift)
    # The SSZ written is the package's scale, halved as often as the values.
    assert ssz == pytest.approx(quem.grid_scale(m.header) / 2 ** shift, abs=1e-6)
    # In waves, the grid and the measurement agree within the bits the halving lost.
    np.testing.assert_allclose(quem.to_waves(g.phase, g.header).compressed(),
                               m.waves().compressed(), rtol=0, atol=2 ** shift / quem.grid_scale(m.header))
    for field in ("wavelength", "sur_flag"):
        assert g.header[field] == m.header[field], field
    # An empty comment comes back as the title the writer made from the software.
    title = m.header["comment"] or "Quem " + m.sw_info["sw_text"].split()[0]
    assert g.header["comment"] == title
    assert g.sw_info["sw_type"] == m.sw_info["sw_type"]


def test_grid_from_arrays(tmp_path):
    header = {"wavelength": 632.8e-9, "scale_factor": 0.5, "phase_res": 1, "sur_flag": 1,
              "comment": "made in Python", "pnm": "lens 3"}
    cells = np.array([[10, -20, 30], [40, 50, -60]], dtype=np.int64)
    masked = np.ma.masked_array(cells, mask=[[False, True, False], [False, False, True]])
    path = tmp_path / "arrays.grd"
    sw_info = {"sw_type": 1, "sw_text": "script"}
    quem.write_grid(path, header, masked, sw_info)
    g = quem.read_grid(path)
    assert g.header["comment"] == "made in Python"
    assert g.header["pnm"] == "lens 3"
    assert g.header["scale_factor"] == 0.5 and g.header["phase_res"] == 1
    assert g.phase.dtype == np.int32
    np.testing.assert_array_equal(g.phase.mask, masked.mask)
    np.testing.assert_array_equal(g.phase.compressed(), masked.compressed())
    # A plain array marks its no-data cells with PM_INVALID.
    plain = np.where(masked.mask, quem.PM_INVALID, cells)
    quem.write_grid(tmp_path / "plain.grd", header, plain, sw_info)
    assert (tmp_path / "plain.grd").read_bytes() == path.read_bytes()


@pytest.mark.parametrize("coefs", [
    [0.5, -1.25, 2.0],
    [0.0, 1.0, -2.5, 3.75, 0.125, -0.0625, 7.0, 8.5, -9.25],
    [float(i) / 16 - 1 for i in range(37)],
])
def test_fringe_round_trip(coefs, tmp_path):
    header = {"wavelength": 543.5e-9, "scale_factor": 0.5, "phase_res": 0, "sur_flag": 0,
              "comment": "fringe fit"}
    path = tmp_path / "coefs.zfr"
    quem.write_fringe(path, header, coefs, {"sw_type": 2}, width=320, height=240)
    f = quem.read_fringe(path)
    np.testing.assert_array_equal(f.coefs, coefs)
    assert (f.width, f.height) == (320, 240)
    # Written in micrometres with "%g": six significant digits.
    assert f.header["wavelength"] == pytest.approx(header["wavelength"], rel=1e-6)
    assert f.header["comment"] == "fringe fit"
    # The reader sets LO resolution and the scale factor that keeps the scale.
    assert f.header["phase_res"] == 0
    assert quem.grid_scale(f.header) == quem.grid_scale(header)
    # Written again from what was read: the same file.
    again = tmp_path / "again.zfr"
    quem.write_fringe(again, f)
    assert again.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("call, error", [
    (lambda p: quem.write_fringe(p, {}, [1.0] * 5), ValueError),  # not a valid count
    (lambda p: quem.write_fringe(p, {}, [1.0] * 40), ValueError),
    (lambda p: quem.write_grid(p, {"no_such_field": 1}, np.zeros((2, 2), np.int32)), ValueError),
    (lambda p: quem.write_grid(p, {"comment": "x" * 82}, np.zeros((2, 2), np.int32)), ValueError),
    (lambda p: quem.write_grid(p, {"phase_res": 40000}, np.zeros((2, 2), np.int32)), ValueError),
    (lambda p: quem.write_grid(p, {"u16_372": (1, 2, 3)}, np.zeros((2, 2), np.int32)), ValueError),
    (lambda p: quem.write_grid(p, {}, np.zeros((2, 2)) + 0.5), TypeError),  # counts are integers
    (lambda p: quem.write_grid(p, {}, np.zeros(4, np.int32)), ValueError),  # one dimension
    (lambda p: quem.write_grid(p, {}, np.full((1, 2), 2**31, np.int64)), ValueError),
])
def test_bad_arguments_raise_before_anything_is_written(call, error, tmp_path):
    path = tmp_path / "out"
    with pytest.raises(error):
        call(path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("target, phase, name", [
    ("missing/out.grd", np.ones((2, 2), np.int32), "ERR_CANT_CREATE_FILE"),
    (".", np.ones((2, 2), np.int32), "ERR_CANT_CREATE_FILE"),
    ("out.grd", np.ma.masked_all((2, 2), np.int32), "ERR_ALL_BAD_DATA"),
])
def test_failed_writes_raise_and_leave_nothing(target, phase, name, tmp_path):
    with pytest.raises(quem.QuemError) as caught:
        quem.write_grid(tmp_path / target, {"scale_factor": 1.0}, phase)
    assert caught.value.name == name
    assert caught.value.function == "grd_write_file"
    assert list(tmp_path.iterdir()) == []
