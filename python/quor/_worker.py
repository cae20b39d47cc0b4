"""The process boundary: library calls run in a worker process.

The compiled library ends its process on a fatal condition (a stop), by
design. The package therefore never calls `_quor` in the caller's
interpreter: a `Worker` keeps one child interpreter, sends it a module-level
function with its arguments, and receives the picklable result together with
whatever the library printed meanwhile. When the child dies, the call raises
`StopError` with the captured message and exit status, and the next call
starts a fresh child.

Inside the child, `isolated` runs a function in a forked copy of the child:
a stop there ends only the copy, while the child keeps what it has loaded
(the library allows one Boozer field per process, and loading one is the
expensive step). The child is single-threaded, so forking it is safe.

Protocol: the parent writes pickled requests to a pipe the child reads, the
child writes pickled replies to a second pipe. The child's standard output
and error are two anonymous temporary files that both sides can read; the
parent remembers how far it has read, so each call gets exactly the output
written during it. With an output callback, the parent also reads the files
while it waits for the reply and hands each complete line over as it is
written (the library flushes after every line it prints), so the progress of
a long load reaches the user while it runs.
"""
from __future__ import annotations

import ctypes
import os
import pickle
import signal
import subprocess
import sys
import tempfile
import traceback
from dataclasses import dataclass
from multiprocessing.connection import Connection
from typing import Any, Callable, Optional

from ._errors import QuorError, StopError

__all__ = ["CallOutput", "RestartWorker", "Worker", "in_worker", "is_loader_line", "isolated",
           "isolated_call"]

# Lines the VMEC loader prints while it works; they are kept in the captured
# output but left out of a stop's message.
_PROGRESS_PREFIXES = (
    "Splining VMEC data",
    "VMEC ns =",
    "Transforming to Boozer coordinates",
    "B_r is computed",
    "B_r is not computed",
    "VMEC axis healing",
)

_IN_WORKER = False
_libc = None

# How often a worker with an output callback looks for new lines while it
# waits for a reply (seconds); the reply itself is taken as soon as it comes.
_OUTPUT_POLL_SECONDS = 0.1


def is_loader_line(line: str) -> bool:
    """True for a progress line of the equilibrium loader (blanks around it
    ignored)."""
    line = line.strip()
    return line.startswith(_PROGRESS_PREFIXES) or line == "done"


class RestartWorker(QuorError):
    """Raised inside a worker when the request needs a fresh process (for
    instance a different equilibrium while one is loaded). The worker
    restarts its child and sends the request once more."""


@dataclass(frozen=True)
class CallOutput:
    """What the library (and the called function) printed during one call."""

    stdout: str = ""
    stderr: str = ""

    def lines(self) -> list[str]:
        """Non-empty lines of both streams, standard output first, each
        stripped of surrounding blanks."""
        text = self.stdout + "\n" + self.stderr
        return [line.strip() for line in text.splitlines() if line.strip()]


def stop_message(output: CallOutput) -> str:
    """The library's own words for a stop: its standard-error message, or
    else the explanatory lines it printed on standard output (progress lines
    of the loader left out)."""
    if output.stderr.strip():
        lines = output.stderr.splitlines()
    else:
        lines = output.stdout.splitlines()
    kept = [l.strip() for l in lines if l.strip() and not is_loader_line(l)]
    return "\n".join(kept)


def in_worker() -> bool:
    """True inside a worker's child process."""
    return _IN_WORKER


def _flush_all() -> None:
    """Flushes Python's and the C library's standard streams."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None)
    _libc.fflush(None)


def _read_from(fd: int, offset: int) -> tuple[str, int]:
    """Text written to the file `fd` from `offset` on, and the new offset."""
    end = os.fstat(fd).st_size
    if end <= offset:
        return "", offset
    data = os.pread(fd, end - offset, offset)
    return data.decode("utf-8", errors="replace"), offset + len(data)


class _LineForwarder:
    """Hands the complete lines written to the file `fd` from `offset` on
    over to `callback`, each once, as they are written."""

    def __init__(self, fd: int, offset: int, callback: Callable[[str], None]) -> None:
        self._fd = fd
        self._offset = offset
        self._callback = callback
        self._pending = b""

    def forward(self, final: bool = False) -> None:
        """Forwards the lines completed since the last time; with `final`,
        also an unfinished last line."""
        end = os.fstat(self._fd).st_size
        if end > self._offset:
            data = os.pread(self._fd, end - self._offset, self._offset)
            self._offset += len(data)
            self._pending += data
        cut = len(self._pending) if final else self._pending.rfind(b"\n") + 1
        complete, self._pending = self._pending[:cut], self._pending[cut:]
        for line in complete.decode("utf-8", errors="replace").splitlines():
            self._callback(line)


# --- child side --------------------------------------------------------------


def _serve(request_fd: int, reply_fd: int, threads: Optional[int] = None) -> None:
    """Main loop of a worker's child: run requests until the pipe closes.
    `threads`, when given, is the number of threads of the library's Boozer
    transformation and spline passes in this child (default: the cores)."""
    global _IN_WORKER
    _IN_WORKER = True
    if threads is not None:
        import _quor

        _quor.quor_boozer_set_threads(threads)
    # Python's own prints reach the files line by line, as the library's do,
    # so that a parent that forwards output sees them while the call runs.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(line_buffering=True)
    requests = Connection(request_fd, writable=False)
    replies = Connection(reply_fd, readable=False)
    while True:
        try:
            payload = requests.recv_bytes()
        except EOFError:
            break
        try:
            func, args, kwargs = pickle.loads(payload)
            reply = ("ok", func(*args, **kwargs))
        except BaseException as exc:  # noqa: BLE001 - everything goes back to the parent
            reply = ("raise", exc, traceback.format_exc())
        _flush_all()
        try:
            replies.send(reply)
        except Exception as exc:  # an unpicklable result or exception
            replies.send(("raise", QuorError(f"worker could not send back its reply: {exc!r}"),
                          traceback.format_exc()))
    # The parent closed the pipe and waits for this process to end. Nothing of
    # it is kept, so it ends at once: the interpreter's teardown (freeing every
    # object of a loaded equilibrium) only delayed the parent, by about 0.1 s.
    _flush_all()
    os._exit(0)


def isolated(func: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
    """Runs `func(*args, **kwargs)` in a forked copy of this process and
    returns its (picklable) result.

    A library stop inside ends only the copy and raises `StopError` here with
    the message it wrote; exceptions raised by `func` are raised here. The
    copy shares what this process has loaded (copy on write) and its output
    goes to this process's standard streams. Outside a worker the function
    runs directly (there is no process to protect).
    """
    return isolated_call(func, *args, **kwargs)[0]


def isolated_call(func: Callable[..., Any], *args: Any, **kwargs: Any) -> tuple[Any, CallOutput]:
    """`isolated`, returning also what the copy printed."""
    if not _IN_WORKER:
        return func(*args, **kwargs), CallOutput()
    _flush_all()
    out_start = os.fstat(1).st_size
    err_start = os.fstat(2).st_size
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the copy
        status = 0
        try:
            os.close(read_end)
            replies = Connection(write_end, readable=False)
            try:
                reply = ("ok", func(*args, **kwargs))
            except BaseException as exc:  # noqa: BLE001
                reply = ("raise", exc, traceback.format_exc())
            _flush_all()
            try:
                replies.send(reply)
            except Exception as exc:
                replies.send(("raise", QuorError(f"could not send back the result: {exc!r}"),
                              traceback.format_exc()))
        except BaseException:  # noqa: BLE001
            status = 3
        finally:
            _flush_all()
            os._exit(status)
    os.close(write_end)
    replies = Connection(read_end, writable=False)
    try:
        reply = replies.recv()
    except EOFError:
        reply = None
    finally:
        replies.close()
    _, wait_status = os.waitpid(pid, 0)
    stdout, _ = _read_from(1, out_start)
    stderr, _ = _read_from(2, err_start)
    output = CallOutput(stdout, stderr)
    if reply is None:
        raise StopError(stop_message(output), os.waitstatus_to_exitcode(wait_status))
    if reply[0] == "ok":
        return reply[1], output
    exc = reply[1]
    if isinstance(exc, BaseException):
        raise exc
    raise QuorError(str(exc))


# --- parent side -------------------------------------------------------------


class Worker:
    """A child interpreter that runs library calls for this process.

    `call(func, *args, **kwargs)` runs the module-level function `func` in the
    child and returns its picklable result; `output` then holds what was
    printed during the call. A stop of the library (or any death of the
    child) raises `StopError` carrying the library's message and the exit
    status, and the next call starts a fresh child. The child keeps its
    state between calls (a loaded equilibrium in particular), so further
    surfaces of the same file cost no new load.

    With `on_output`, every line the child prints during a call (standard
    output, then standard error as each is read) is passed to
    `on_output(line)` as soon as it is written, in the calling thread, while
    the call waits for its reply; `output` still holds all of it afterwards.
    This is how the progress of a long load is shown while it runs.

    `threads` sets the number of threads the child's library uses for the
    Boozer transformation and its spline passes (default: the cores
    available); the results do not depend on it. Parallel scans give each of
    their workers its share of the cores, so that they do not contend.

    Use it as a context manager, or call `close()`; a child left behind ends
    on its own when this process exits.
    """

    def __init__(self, on_output: Optional[Callable[[str], None]] = None,
                 threads: Optional[int] = None) -> None:
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int)
                                    or threads < 1):
            raise ValueError(f"threads = {threads!r}: give a number of threads, at least 1")
        self.threads = threads
        self._process: Optional[subprocess.Popen] = None
        self._requests: Optional[Connection] = None
        self._replies: Optional[Connection] = None
        self._stdout = None
        self._stderr = None
        self._out_offset = 0
        self._err_offset = 0
        self.output = CallOutput()
        self.on_output = on_output
        self.starts = 0  # number of child processes started so far

    # -- life cycle --

    def __enter__(self) -> "Worker":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def pid(self) -> Optional[int]:
        """Process id of the current child, or None when none runs."""
        return self._process.pid if self._process is not None else None

    def alive(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def _start(self) -> None:
        request_read, request_write = os.pipe()
        reply_read, reply_write = os.pipe()
        self._stdout = tempfile.TemporaryFile()
        self._stderr = tempfile.TemporaryFile()
        self._out_offset = self._err_offset = 0
        env = dict(os.environ)
        # The child imports what this process imports.
        paths = [p for p in sys.path if p and os.path.isdir(p)]
        env["PYTHONPATH"] = os.pathsep.join(paths)
        # One thread in the child, so that forking it stays safe.
        for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
            env[var] = "1"
        code = (f"from quor._worker import _serve; "
                f"_serve({request_read}, {reply_write}, {self.threads!r})")
        try:
            self._process = subprocess.Popen(
                [sys.executable, "-c", code],
                stdin=subprocess.DEVNULL, stdout=self._stdout, stderr=self._stderr,
                pass_fds=(request_read, reply_write), env=env, close_fds=True,
                start_new_session=True)
        finally:
            os.close(request_read)
            os.close(reply_write)
        self._requests = Connection(request_write, readable=False)
        self._replies = Connection(reply_read, writable=False)
        self.starts += 1

    def close(self) -> None:
        """Ends the child (if any) and releases its files."""
        process, self._process = self._process, None
        for conn in (self._requests, self._replies):
            if conn is not None:
                try:
                    conn.close()
                except OSError:
                    pass
        self._requests = self._replies = None
        if process is not None:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for f in (self._stdout, self._stderr):
            if f is not None:
                f.close()
        self._stdout = self._stderr = None

    def restart(self) -> None:
        """Replaces the child by a fresh one (what it had loaded is gone)."""
        self._kill()
        self._start()

    def _kill(self) -> None:
        if self._process is not None and self._process.poll() is None:
            try:
                os.killpg(self._process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                self._process.kill()
        self.close()

    # -- calls --

    def _collect_output(self) -> CallOutput:
        stdout, self._out_offset = _read_from(self._stdout.fileno(), self._out_offset)
        stderr, self._err_offset = _read_from(self._stderr.fileno(), self._err_offset)
        return CallOutput(stdout, stderr)

    def _forwarders(self) -> list[_LineForwarder]:
        """Readers of what the child prints from now on, for `on_output`."""
        if self.on_output is None or self._stdout is None or self._stderr is None:
            return []
        return [_LineForwarder(self._stdout.fileno(), self._out_offset, self.on_output),
                _LineForwarder(self._stderr.fileno(), self._err_offset, self.on_output)]

    def call(self, func: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        """Runs `func(*args, **kwargs)` in the child and returns its result.

        `func` must be a module-level function of an importable module (it is
        sent by reference). Exceptions raised by `func` are raised here, with
        the child's traceback attached as a note. A request that the child
        answers with `RestartWorker` is sent once more to a fresh child.

        Raises:
            StopError: the child died (the library's stop); the next call
                starts a fresh child.
        """
        for attempt in (0, 1):
            try:
                return self._call_once(func, args, kwargs)
            except RestartWorker:
                if attempt:
                    raise
                self.restart()
        raise AssertionError("unreachable")

    def _call_once(self, func: Callable[..., Any], args: tuple, kwargs: dict) -> Any:
        if not self.alive():
            self.close()
            self._start()
        assert self._requests is not None and self._replies is not None
        try:
            payload = pickle.dumps((func, args, kwargs))
        except Exception as exc:
            raise TypeError(f"cannot send {getattr(func, '__name__', func)!r} and its arguments "
                            f"to the worker process: {exc}") from exc
        forwarders = self._forwarders()
        try:
            try:
                self._requests.send_bytes(payload)
                while forwarders and not self._replies.poll(_OUTPUT_POLL_SECONDS):
                    for forwarder in forwarders:
                        forwarder.forward()
                reply = self._replies.recv()
            except (EOFError, BrokenPipeError, ConnectionResetError):
                reply = None
        except BaseException:
            # Interrupted (KeyboardInterrupt), or the output callback raised:
            # the child's state is unknown.
            self._kill()
            raise
        if reply is None:
            status = self._process.wait() if self._process is not None else -1
            for forwarder in forwarders:
                forwarder.forward(final=True)
            self.output = self._collect_output()
            self.close()
            raise StopError(stop_message(self.output), status)
        for forwarder in forwarders:
            forwarder.forward(final=True)
        self.output = self._collect_output()
        if reply[0] == "ok":
            return reply[1]
        exc, remote_traceback = reply[1], reply[2]
        if isinstance(exc, BaseException):
            if not isinstance(exc, (StopError, RestartWorker)):
                try:
                    exc.add_note("in the worker process:\n" + remote_traceback.rstrip())
                except AttributeError:
                    pass
            raise exc
        raise QuorError(str(exc))
