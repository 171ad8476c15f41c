"""qx's error codes as exceptions.

Every library call returns 0 or an error code; the package raises :class:`QxError`
for any other code, carrying the code and its name.  The names are the library's own
(``u_error_name``), read from the library when first needed, so they always match
the C names of the library loaded.
"""

from __future__ import annotations

from typing import Dict, List, Optional

from . import _lib, _messages

_names: Optional[List[str]] = None


def error_names() -> List[str]:
    """Every code's name, by code (``error_names()[0] == "NO_ERROR"``)."""
    global _names
    if _names is None:
        lib = _lib.lib()
        names = []
        for code in range(_lib.CONST["QX_ERROR_COUNT"] + 1):
            name = _lib.text(lib.u_error_name(code))
            if code > 0 and name.startswith("invalid error number"):
                break
            names.append(name)
        _names = names
    return _names


def error_name(code: int) -> str:
    """The name of a code, as ``u_error_name`` gives it."""
    names = error_names()
    if 0 <= code < len(names):
        return names[code]
    return _lib.text(_lib.lib().u_error_name(code))


def error_code(name: str) -> int:
    """The code of a name (``error_code("ERR_ACQ_TIMEOUT")``); KeyError for none."""
    codes: Dict[str, int] = {n: c for c, n in enumerate(error_names())}
    return codes[name]


class QxError(Exception):
    """A library call failed.

    ``code`` is the library's error code, ``name`` its name (``"ERR_ACQ_TIMEOUT"``),
    ``operation`` what the package was doing (``"grab frames"``) and ``detail`` what
    it found: the package's own word, then the lines the library printed during the
    failed call (also logged, at WARNING, to the logger ``qx``).
    """

    def __init__(self, code: int, operation: str = "", detail: str = "") -> None:
        self.code = code
        self.name = error_name(code)
        self.operation = operation
        self.detail = detail
        text = f"{operation}: {self.name}" if operation else self.name
        super().__init__(f"{text} ({detail})" if detail else text)


def check(code: int, operation: str, detail: str = "") -> None:
    """Raises QxError for any code but 0, with the lines the library printed during
    the call as (the end of) its detail; the failure is logged at WARNING."""
    printed = _messages.take()
    if code != 0:
        error = QxError(code, operation, "\n".join(line for line in [detail, *printed] if line.strip()))
        _messages.log.warning("%s", error)
        raise error
