"""Measurement data files, grid files and fringe files as numpy arrays."""

import ctypes
import os
from dataclasses import dataclass, field
from typing import Any, Dict, NamedTuple, Optional

import numpy as np

from . import _native as nat
from ._native import HEADER_FIELDS, HEADER_KINDS, PM_INVALID, RAW, TEXT

__all__ = [
    "QuemError", "Window", "Measurement", "Fringe", "PM_INVALID",
    "read_measurement", "read_grid", "write_grid", "read_fringe", "write_fringe",
    "counts_per_fringe", "grid_scale", "to_waves", "to_nanometres", "error_name",
]

# Valid coefficient counts of a fringe file.
FRINGE_COUNTS = (3, 4, 9, 16, 25, 36, 37)


class QuemError(Exception):
    """A library call failed: the function, the code, its name and the text it printed."""

    def __init__(self, function: str, code: int, message: str = ""):
        self.function = function
        self.code = code
        self.name = error_name(code)
        self.message = message
        text = "%s: %s (%d)" % (function, self.name, code)
        if message.strip():
            text += ": " + message.strip()
        super().__init__(text)

    def __reduce__(self):
        return (QuemError, (self.function, self.code, self.message))


def error_name(code: int) -> str:
    """The library's name of an error code (err_name)."""
    return nat.err_name(int(code)).decode("ascii", "replace")


def _check(function, *arguments):
    code, text = nat.call(function, *arguments)
    if code != 0:
        raise QuemError(function.__name__, code, text)


class Window(NamedTuple):
    """Where a matrix lies on the camera: first column and row, and its size."""
    x: int
    y: int
    width: int
    height: int


@dataclass
class Measurement:
    """A measurement data file (or a grid file) read back.

    header and sw_info are dicts keyed by the C record's field names: numbers
    as int or float, arrays as tuples, texts decoded (Latin-1, one character
    per byte), raw runs as bytes. phase is an int32 masked array (height,
    width) whose no-data cells (PM_INVALID or more) are masked; intensity is
    a uint16 array (frames, height, width). A section the file does not hold
    is None.
    """
    header: Dict[str, Any]
    sw_info: Dict[str, Any]
    phase: Optional[np.ma.MaskedArray] = None
    phase_window: Optional[Window] = None
    intensity: Optional[np.ndarray] = None
    intensity_window: Optional[Window] = None
    intensity_extra: int = 0

    def waves(self) -> np.ma.MaskedArray:
        """The phase map in waves."""
        return to_waves(self.phase, self.header)

    def nanometres(self) -> np.ma.MaskedArray:
        """The phase map in nanometres."""
        return to_nanometres(self.phase, self.header)


@dataclass
class Fringe:
    """A fringe file read back: coefs holds its n_terms coefficients."""
    header: Dict[str, Any]
    sw_info: Dict[str, Any]
    coefs: np.ndarray = field(default_factory=lambda: np.zeros(0))
    width: int = 0
    height: int = 0


# ---- paths --------------------------------------------------------------------


def _path(path) -> bytes:
    """A file name for the library: str (file-system encoding), bytes or a path object."""
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if isinstance(path, str):
        data = os.fsencode(path)
    elif isinstance(path, bytes):
        data = path
    else:
        raise TypeError("path must be str or bytes, not %s" % type(path).__name__)
    if b"\0" in data:
        raise ValueError("path contains a null byte")
    # The library reads a name that begins with a UTF-16 byte-order mark as a
    # wide path; "./" keeps such a name the narrow file it is.
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        data = b"./" + data
    return data


# ---- records ------------------------------------------------------------------


def _header_dict(record: nat.Header) -> Dict[str, Any]:
    out = {}
    for name, kind, count in HEADER_FIELDS:
        value = getattr(record, name)
        if kind == TEXT:
            out[name] = value.decode("latin-1")
        elif kind == RAW:
            out[name] = bytes(value)
        elif count > 1:
            out[name] = tuple(value)
        else:
            out[name] = value
    return out


def _sw_dict(record: nat.SwInfo) -> Dict[str, Any]:
    return {"sw_type": record.sw_type, "sw_text": record.sw_text.decode("latin-1"),
            "sw_num1": record.sw_num1, "sw_num2": record.sw_num2, "sw_num3": record.sw_num3}


def _text(name, value, size) -> bytes:
    data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
    if b"\0" in data or len(data) >= size:
        raise ValueError("%s: at most %d characters without a null" % (name, size - 1))
    return data


_INT_RANGES = {ctypes.c_uint8: (0, 255), ctypes.c_int16: (-2**15, 2**15 - 1), ctypes.c_uint16: (0, 2**16 - 1),
               ctypes.c_int32: (-2**31, 2**31 - 1), ctypes.c_uint32: (0, 2**32 - 1)}


def _number(name, ctype, value):
    if ctype is ctypes.c_float:
        return float(value)
    value = int(value)
    low, high = _INT_RANGES[ctype]
    if not low <= value <= high:
        raise ValueError("%s: %d is outside %d..%d" % (name, value, low, high))
    return value


def _fill(record, mapping, what):
    types = dict(record._fields_)
    for name, value in mapping.items():
        if name not in types:
            raise ValueError("%s has no field %r" % (what, name))
        ctype = types[name]
        if issubclass(ctype, ctypes.Array) and ctype._type_ is ctypes.c_char:
            setattr(record, name, _text(name, value, ctype._length_))
        elif issubclass(ctype, ctypes.Array):
            items = list(value)
            if len(items) != ctype._length_:
                raise ValueError("%s: %d values, not %d" % (name, ctype._length_, len(items)))
            setattr(record, name, ctype(*[_number(name, ctype._type_, v) for v in items]))
        else:
            setattr(record, name, _number(name, ctype, value))
    return record


def _header_record(header) -> nat.Header:
    return _fill(nat.Header(), header, "the header")


def _sw_record(sw_info) -> nat.SwInfo:
    return _fill(nat.SwInfo(), sw_info or {}, "the software information")


def _unpack(source, sw_info):
    """header may be a Measurement or Fringe: its header and software information."""
    if isinstance(source, (Measurement, Fringe)):
        return source.header, sw_info if sw_info is not None else source.sw_info
    return source, sw_info


# ---- matrices -----------------------------------------------------------------


def _window(w: nat.WnWindow) -> Window:
    return Window(w.x, w.y, w.width, w.height)


def _phase_array(m: nat.PhaseMatrix) -> Optional[np.ma.MaskedArray]:
    width, height = m.window.width, m.window.height
    if not m.matrix or width <= 0 or height <= 0:
        return None
    cells = np.ctypeslib.as_array(m.matrix, shape=(width * height,)).reshape(height, width).copy()
    return np.ma.masked_array(cells, mask=cells >= PM_INVALID, fill_value=PM_INVALID)


def _phase_cells(phase) -> np.ndarray:
    """int32 cells (height, width), C order, masked cells set to PM_INVALID."""
    if phase is None:
        raise ValueError("no phase map to write")
    data = np.ma.getdata(phase)
    if not np.issubdtype(np.asarray(data).dtype, np.integer):
        raise TypeError("phase counts must be integers, not %s" % np.asarray(data).dtype)
    data = np.asarray(data)
    if data.ndim != 2:
        raise ValueError("the phase map must have two dimensions, not %d" % data.ndim)
    if not (0 < data.shape[0] <= 32767 and 0 < data.shape[1] <= 32767):
        raise ValueError("phase map of %d x %d cells: each side 1..32767" % data.shape[::-1])
    if data.size and (data.min() < -2**31 or data.max() > 2**31 - 1):
        raise ValueError("phase counts outside the int32 range")
    cells = np.array(data, dtype=np.int32, order="C", copy=True)
    mask = np.ma.getmaskarray(phase)
    cells[mask] = PM_INVALID
    return cells


def _phase_record(cells: np.ndarray, x=0, y=0) -> nat.PhaseMatrix:
    height, width = cells.shape
    return nat.PhaseMatrix(cells.size, nat.WnWindow(x, y, width, height),
                           cells.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)))


# ---- files --------------------------------------------------------------------


def read_measurement(path, *, phase: bool = True, intensity: bool = True) -> Measurement:
    """Reads a measurement data file; phase=False or intensity=False skips that section."""
    name = _path(path)
    sw, header = nat.SwInfo(), nat.Header()
    ph, it = nat.PhaseMatrix(), nat.IntensMatrix()
    try:
        _check(nat.df_read_file, name, ctypes.byref(sw), ctypes.byref(header),
               ctypes.byref(it) if intensity else None, ctypes.byref(ph) if phase else None)
        result = Measurement(_header_dict(header), _sw_dict(sw))
        result.phase = _phase_array(ph)
        if result.phase is not None:
            result.phase_window = _window(ph.window)
        w = it.window
        if it.matrix and it.n_buckets > 0 and w.width > 0 and w.height > 0:
            shape = (it.n_buckets, w.height, w.width)
            result.intensity = np.ctypeslib.as_array(it.matrix, shape=shape).copy()
            result.intensity_window = _window(w)
            result.intensity_extra = it.extra
        return result
    finally:
        nat.phase_matrix_free(ctypes.byref(ph))
        nat.intens_matrix_free(ctypes.byref(it))


def read_grid(path) -> Measurement:
    """Reads a grid file: header, software information and the phase map (counts)."""
    name = _path(path)
    sw, header, ph = nat.SwInfo(), nat.Header(), nat.PhaseMatrix()
    try:
        _check(nat.grd_read_file, name, ctypes.byref(header), ctypes.byref(ph), ctypes.byref(sw))
        result = Measurement(_header_dict(header), _sw_dict(sw), _phase_array(ph))
        if result.phase is not None:
            result.phase_window = _window(ph.window)
        return result
    finally:
        nat.phase_matrix_free(ctypes.byref(ph))


def write_grid(path, header, phase=None, sw_info=None) -> None:
    """Writes a grid file.

    header is a header dict (missing fields are zero) or a Measurement, whose
    phase map and software information are then used unless given. phase is
    an integer array (height, width) of counts; masked cells are written as
    no data.
    """
    if isinstance(header, Measurement) and phase is None:
        phase = header.phase
    fields, sw = _unpack(header, sw_info)
    name = _path(path)
    record, sw_record = _header_record(fields), _sw_record(sw)
    cells = _phase_cells(phase)
    matrix = _phase_record(cells)
    _check(nat.grd_write_file, name, ctypes.byref(record), ctypes.byref(matrix),
           ctypes.byref(sw_record))


def read_fringe(path) -> Fringe:
    """Reads a fringe file: header, software information, coefficients, SRC width and height."""
    name = _path(path)
    sw, header, coefs, window = nat.SwInfo(), nat.Header(), nat.ZfrCoefs(), nat.WnWindow()
    _check(nat.zfr_read_file, name, ctypes.byref(header), ctypes.byref(coefs), ctypes.byref(sw),
           ctypes.byref(window))
    values = np.array(coefs.coef[:coefs.n_terms], dtype=np.float64)
    return Fringe(_header_dict(header), _sw_dict(sw), values, window.width, window.height)


def write_fringe(path, header, coefs=None, sw_info=None, width=None, height=None) -> None:
    """Writes a fringe file; header may be a Fringe (its coefficients, width and height
    are used unless given). The count must be one of 3, 4, 9, 16, 25, 36, 37."""
    if isinstance(header, Fringe):
        coefs = header.coefs if coefs is None else coefs
        width = header.width if width is None else width
        height = header.height if height is None else height
    fields, sw = _unpack(header, sw_info)
    name = _path(path)
    values = np.asarray(coefs, dtype=np.float64).ravel()
    if values.size not in FRINGE_COUNTS:
        raise ValueError("%d coefficients: the count must be one of %s" % (values.size, FRINGE_COUNTS))
    record = nat.ZfrCoefs(values.size)
    record.coef[:values.size] = values.tolist()
    window = nat.WnWindow(0, 0, _number("width", ctypes.c_int16, width or 0),
                          _number("height", ctypes.c_int16, height or 0))
    header_record, sw_record = _header_record(fields), _sw_record(sw)
    _check(nat.zfr_write_file, name, ctypes.byref(header_record), ctypes.byref(record),
           ctypes.byref(sw_record), ctypes.byref(window))


# ---- units --------------------------------------------------------------------


def counts_per_fringe(phase_res: int) -> int:
    """Phase counts of one fringe: 131072 for SUPER (2), 32768 for HI (1), else 4096."""
    return {2: 131072, 1: 32768}.get(int(phase_res), 4096)


_FLOAT_MAX = float(np.finfo(np.float32).max)


def grid_scale(header) -> float:
    """Counts per wave, as the grid writer computes its unhalved SSZ: counts per
    fringe / scale_factor in double precision, then rounded to single precision."""
    fields = header.header if isinstance(header, (Measurement, Fringe)) else header
    factor = float(np.float32(fields["scale_factor"]))
    with np.errstate(divide="ignore", invalid="ignore"):
        value = np.float64(counts_per_fringe(fields.get("phase_res", 0))) / np.float64(factor)
    if value > _FLOAT_MAX:
        return float("inf")
    if value < -_FLOAT_MAX:
        return float("-inf")
    return float(np.float32(value))


def _masked_counts(counts) -> np.ma.MaskedArray:
    if isinstance(counts, np.ma.MaskedArray):
        data = np.ma.getdata(counts)
        return np.ma.masked_array(data.astype(np.float64),
                                  mask=np.ma.getmaskarray(counts) | (data >= PM_INVALID))
    data = np.asarray(counts)
    return np.ma.masked_array(data.astype(np.float64), mask=data >= PM_INVALID)


def to_waves(counts, header) -> np.ma.MaskedArray:
    """Phase counts in waves (counts / grid_scale); no-data cells stay masked."""
    return _masked_counts(counts) / grid_scale(header)


def to_nanometres(counts, header) -> np.ma.MaskedArray:
    """Phase counts in nanometres: waves times the header's wavelength (metres) x 1e9."""
    fields = header.header if isinstance(header, (Measurement, Fringe)) else header
    wavelength_nm = float(np.float32(fields["wavelength"])) * 1e9
    return to_waves(counts, header) * wavelength_nm
