"""Python access to the quem library's data files (ctypes over libquem.so).

    import quem
    m = quem.read_measurement("sample.dat")
    m.header["wavelength"], m.phase.shape, m.waves().mean()
    quem.write_grid("sample.grd", m)
"""

from .files import (PM_INVALID, Fringe, Measurement, QuemError, Window, counts_per_fringe,
                    error_name, grid_scale, read_fringe, read_grid, read_measurement,
                    to_nanometres, to_waves, write_fringe, write_grid)
from ._native import HEADER_FIELDS, LIBRARY_VARIABLE, lib as library

__all__ = [
    "PM_INVALID", "Fringe", "Measurement", "QuemError", "Window", "counts_per_fringe",
    "error_name", "grid_scale", "read_fringe", "read_grid", "read_measurement",
    "to_nanometres", "to_waves", "write_fringe", "write_grid", "HEADER_FIELDS",
    "LIBRARY_VARIABLE", "library",
]
__version__ = "0.1.0"
