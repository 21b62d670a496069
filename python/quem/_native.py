"""The C records and functions of libquem.so, through ctypes.

The library is looked up, in this order:

1. beside this package (``libquem.so`` or ``libquem.so.0`` in the package folder);
2. the file named by the environment variable ``QUEM_LIBRARY``;
3. the ``libdir`` of the installed ``quem.pc`` (``pkg-config --variable=libdir
   quem``; ``PKG_CONFIG_PATH`` may point at a custom install prefix);
4. the library folders of the default install prefix ``/usr/local``;
5. the dynamic loader's own search (``ldconfig``, ``LD_LIBRARY_PATH``).
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

LIBRARY_VARIABLE = "QUEM_LIBRARY"
_NAMES = ("libquem.so", "libquem.so.0")

# ---- records ----------------------------------------------------------------


class WnWindow(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int16), ("y", ctypes.c_int16),
                ("width", ctypes.c_int16), ("height", ctypes.c_int16)]


class PhaseMatrix(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int32), ("window", WnWindow),
                ("matrix", ctypes.POINTER(ctypes.c_int32))]


class IntensMatrix(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int32), ("window", WnWindow),
                ("n_buckets", ctypes.c_int16), ("extra", ctypes.c_int16),
                ("matrix", ctypes.POINTER(ctypes.c_uint16))]


class SwInfo(ctypes.Structure):
    _fields_ = [("sw_type", ctypes.c_int16), ("sw_text", ctypes.c_char * 30),
                ("sw_num1", ctypes.c_int16), ("sw_num2", ctypes.c_int16),
                ("sw_num3", ctypes.c_int16)]


ZFR_MAX_TERMS = 38


class ZfrCoefs(ctypes.Structure):
    _fields_ = [("n_terms", ctypes.c_int16), ("coef", ctypes.c_double * ZFR_MAX_TERMS)]


# Field kinds of the header record.
I16, U16, I32, U32, F32, TEXT, RAW = "i16", "u16", "i32", "u32", "f32", "text", "raw"
_CTYPES = {I16: ctypes.c_int16, U16: ctypes.c_uint16, I32: ctypes.c_int32,
           U32: ctypes.c_uint32, F32: ctypes.c_float, TEXT: ctypes.c_char, RAW: ctypes.c_uint8}

# (name, kind, count) of every field of df_header, in record order. Natural
# alignment gives the record's offsets; the tests compare them with the
# offsets the C header checks at compile time.
HEADER_FIELDS = (
    ("time_stamp", I32, 1), ("comment", TEXT, 82), ("src_1", I16, 1),
    ("scale_factor", F32, 1), ("wavelength", F32, 1), ("req_3", F32, 1),
    ("req_4", F32, 1), ("mag_1", F32, 1), ("req_5", F32, 1), ("acq", I16, 1),
    ("iac", I16, 1), ("rmp_1", I16, 1), ("rmp_2", I16, 1), ("rmp_3", I16, 1),
    ("mag_2", F32, 1), ("llv_1", I16, 1), ("llv_2", F32, 1), ("raw_208", RAW, 2),
    ("mod_1", I32, 1), ("mod_2", I32, 1), ("phase_res", I16, 1), ("con_1", I32, 1),
    ("con_2", I16, 1), ("con_3", F32, 1), ("con_4", I16, 1), ("sgn", I16, 1),
    ("req_1", I16, 1), ("req_2", I16, 1), ("sys_1", I16, 1), ("sys_2", I16, 1),
    ("sys_3", I16, 1), ("sys_4", I16, 1), ("onm", TEXT, 12), ("pnm", TEXT, 40),
    ("sur_flag", I16, 1), ("pac", I16, 1), ("err_num", I16, 1), ("raw_304", RAW, 16),
    ("psn", TEXT, 40), ("mag_3", F32, 1), ("mag_4", I16, 1), ("u16_366", U16, 1),
    ("u32_368", U32, 1), ("u16_372", U16, 2), ("u32_376", U32, 2), ("u16_384", U16, 1),
    ("u32_386", U32, 3), ("raw_398", RAW, 8), ("u16_406", U16, 1), ("raw_408", RAW, 20),
    ("u16_428", U16, 1), ("u32_430", U32, 17), ("llv_3", F32, 1), ("raw_502", RAW, 32),
    ("err_text", TEXT, 28), ("raw_562", RAW, 172), ("u16_734", U16, 1),
    ("raw_736", RAW, 62), ("sys_3_wide", I32, 1), ("raw_802", RAW, 14),
    ("u16_816", U16, 1), ("raw_818", RAW, 16), ("u16_834", U16, 2), ("u16_838", U16, 2),
    ("u32_842", U32, 7), ("raw_870", RAW, 28), ("format_marker", I16, 1),
    ("u16_900", U16, 2), ("raw_904", RAW, 30), ("u32_934", U32, 1), ("raw_938", RAW, 60),
    ("u32_998", U32, 10), ("raw_1038", RAW, 88), ("u32_1126", U32, 23),
    ("raw_1218", RAW, 32), ("u32_1250", U32, 3), ("raw_1262", RAW, 2),
    ("u16_1264", U16, 1), ("u32_1266", U32, 14), ("raw_1322", RAW, 2),
    ("u16_1324", U16, 1), ("u32_1326", U32, 14), ("raw_1382", RAW, 2),
    ("u16_1384", U16, 1), ("u32_1386", U32, 14), ("raw_1442", RAW, 4),
    ("u32_1446", U32, 2), ("raw_1454", RAW, 2642),
)
HEADER_KINDS = {name: (kind, count) for name, kind, count in HEADER_FIELDS}


class Header(ctypes.Structure):
    _fields_ = [(name, _CTYPES[kind] * count if count > 1 else _CTYPES[kind])
                for name, kind, count in HEADER_FIELDS]


assert ctypes.sizeof(Header) == 4036, "df_header record size"

PM_INVALID = 0x7FFFFFF8

# ---- the library --------------------------------------------------------------


def _pkg_config_libdir():
    tool = shutil.which("pkg-config")
    if tool is None:
        return None
    try:
        done = subprocess.run([tool, "--variable=libdir", "quem"], capture_output=True,
                              text=True, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = done.stdout.strip()
    return libdir if done.returncode == 0 and libdir else None


def candidates():
    """The library files tried, in order (existing or not)."""
    found = [os.path.join(os.path.dirname(os.path.abspath(__file__)), n) for n in _NAMES]
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        found.append(named)
    libdir = _pkg_config_libdir()
    if libdir:
        found += [os.path.join(libdir, n) for n in _NAMES]
    multiarch = getattr(sys.implementation, "_multiarch", None)
    folders = ["/usr/local/lib"]
    if multiarch:
        folders.append(os.path.join("/usr/local/lib", multiarch))
    folders.append("/usr/local/lib64")
    found += [os.path.join(d, n) for d in folders for n in _NAMES]
    return found


def _load():
    tried = []
    for path in candidates():
        if os.path.isfile(path):
            return ctypes.CDLL(path)
        tried.append(path)
    system = ctypes.util.find_library("quem")
    if system is not None:
        return ctypes.CDLL(system)
    raise ImportError("libquem.so not found; set %s to its path (tried: %s)"
                      % (LIBRARY_VARIABLE, ", ".join(tried)))


lib = _load()

_C = ctypes.c_char_p
_P = ctypes.POINTER


def _declare(name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


err_name = _declare("err_name", _C, ctypes.c_int)
df_read_file = _declare("df_read_file", ctypes.c_int, _C, _P(SwInfo), _P(Header),
                        _P(IntensMatrix), _P(PhaseMatrix))
grd_write_file = _declare("grd_write_file", ctypes.c_int, _C, _P(Header), _P(PhaseMatrix),
                          _P(SwInfo))
grd_read_file = _declare("grd_read_file", ctypes.c_int, _C, _P(Header), _P(PhaseMatrix),
                         _P(SwInfo))
zfr_write_file = _declare("zfr_write_file", ctypes.c_int, _C, _P(Header), _P(ZfrCoefs),
                          _P(SwInfo), _P(WnWindow))
zfr_read_file = _declare("zfr_read_file", ctypes.c_int, _C, _P(Header), _P(ZfrCoefs),
                         _P(SwInfo), _P(WnWindow))
phase_matrix_free = _declare("phase_matrix_free", None, _P(PhaseMatrix))
intens_matrix_free = _declare("intens_matrix_free", None, _P(IntensMatrix))
u_capture_begin = _declare("u_capture_begin", None)
u_capture_end = _declare("u_capture_end", _C)

# The library's messages go to a per-thread capture while this package calls
# it (u_capture_begin .. u_capture_end); messages of other threads still reach
# stderr. The sink pointer is set once, here, before any call of the library.
_sink = ctypes.c_void_p.in_dll(lib, "u_print")
_sink.value = ctypes.cast(lib.u_print_capture, ctypes.c_void_p).value

def call(function, *arguments):
    """Calls a library function with this thread's messages captured: (code, text)."""
    u_capture_begin()
    try:
        code = function(*arguments)
    finally:
        text = u_capture_end()
    return code, (text or b"").decode("utf-8", "replace")
