"""The library's messages, routed into Python.

libqx prints every diagnostic through its message sink.  Once the library is loaded
the sink hands each message to this module instead of standard error: every line
goes to the ``logging`` logger ``qx`` at DEBUG (the start-up chatter: the light
configuration, the ramp set, ...), and the lines a thread printed since its last
library call are kept, so that a call that fails can carry them as its
``QxError.detail`` (the failure itself is logged at WARNING by :func:`qx.errors.check`).
"""

from __future__ import annotations

import atexit
import contextlib
import ctypes
import logging
import threading
from collections import deque
from typing import Any, Deque, Dict, Iterator, List, Optional

log = logging.getLogger("qx")

# Lines kept per thread for the next failure's detail: a failed call prints a few
# lines; a thread that never fails (a library thread) keeps only its latest.
_KEEP = 200

_TEXT_FN = ctypes.CFUNCTYPE(None, ctypes.c_char_p)


class _Thread:
    __slots__ = ("partial", "lines")

    def __init__(self) -> None:
        self.partial = ""
        self.lines: Deque[str] = deque(maxlen=_KEEP)


_threads: Dict[int, _Thread] = {}
_guard = threading.Lock()
_installed: Optional[Any] = None  # the callback, kept alive while the library holds it
_library: Optional[Any] = None


def _state() -> _Thread:
    ident = threading.get_ident()  # the native thread's, also for the library's own threads
    with _guard:
        state = _threads.get(ident)
        if state is None:
            state = _threads[ident] = _Thread()
        return state


def _receive(raw: Optional[bytes]) -> None:
    try:
        text = raw.decode("utf-8", "replace") if raw else ""
        state = _state()
        text = state.partial + text
        *lines, state.partial = text.split("\n")
        for line in lines:
            state.lines.append(line)
            log.debug("%s", line)
    except Exception:  # nothing may propagate into the library's frames
        pass


def install(library: Any) -> None:
    """Points the library's sink at this module (once per library loaded)."""
    global _installed, _library
    if _library is library:
        return
    if _installed is None:
        _installed = _TEXT_FN(_receive)
        atexit.register(uninstall)
    _library = library
    library.u_msg_to_text(_installed)


def uninstall() -> None:
    """Puts the library's own sink (standard error) back: at the interpreter's exit,
    before the callback goes, so that a library thread printing late finds no dead
    Python code."""
    if _installed is not None and _library is not None:
        _library.u_msg_to_text(None)
    # The callback itself is kept: a library thread that took it just before may
    # still be calling it.


def begin() -> None:
    """Forgets what this thread printed so far: the next call's messages start here."""
    state = _state()
    state.lines.clear()
    state.partial = ""


def take_text() -> str:
    """What this thread printed since the last :func:`begin` or ``take``, as printed
    (an unfinished last line included), forgotten here."""
    state = _state()
    text = "".join(line + "\n" for line in state.lines) + state.partial
    if state.partial:
        log.debug("%s", state.partial)
    state.lines.clear()
    state.partial = ""
    return text


def take() -> List[str]:
    """The lines of :func:`take_text`."""
    return take_text().splitlines()


# Seconds before the first progress line of a call that waits, and between lines: a
# healthy power-on takes about a second, a silent board's time-outs tens of seconds.
PROGRESS_AFTER = 3.0
PROGRESS_EVERY = 5.0


@contextlib.contextmanager
def progress(operation: str) -> Iterator[None]:
    """Logs a progress line at INFO ("wait ramp: still waiting after 3 s") while a
    call that may wait seconds has not returned: after PROGRESS_AFTER seconds, then
    every PROGRESS_EVERY."""
    done = threading.Event()

    def watch() -> None:
        waited = PROGRESS_AFTER
        pause = PROGRESS_AFTER
        while not done.wait(pause):
            log.info("%s: still waiting after %g s", operation, waited)
            waited += PROGRESS_EVERY
            pause = PROGRESS_EVERY

    watcher = threading.Thread(target=watch, name=f"qx progress: {operation}", daemon=True)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()
