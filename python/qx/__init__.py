"""qx from Python: the instrument's hardware-access library (libqx) through ctypes.

- :class:`QxError`: a failed call, with the library's ``code`` and its ``name``;
- :class:`Ramp`: ramp data files (read, write, header fields, points, ``to_svg``);
- :class:`Calibration`: system calibration files (read, fields, ``check``, ``write``);
- :class:`Instrument`: an instrument as a context manager (start-up and power-on on
  entry, power-off and close on exit) with the operations of a measurement;
- :func:`five_step_phase`: the wrapped phase of five frames;
- :mod:`qx.sim`: a simulated instrument (``qx-sim``) and its control channel.

Frames and points are numpy arrays when numpy is present, else ``array`` objects.
"""

from . import sim
from ._lib import library_path
from .calibration import Calibration
from .errors import QxError, error_code, error_name, error_names
from .frames import have_numpy
from .instrument import PMI, SWLI, Instrument, RampEntry, five_step_phase
from .ramp import Ramp, RampHeader

__version__ = "0.1.0"

__all__ = [
    "Calibration", "Instrument", "PMI", "QxError", "Ramp", "RampEntry", "RampHeader", "SWLI", "error_code",
    "error_name", "error_names", "five_step_phase", "have_numpy", "library_path", "sim",
]
