"""The worker process: library calls run in a child, a stop arrives as
StopError with the library's words, and the child is replaced."""
import os
import time

import numpy as np
import pytest

from quor import StopError
from quor._worker import RestartWorker, Worker, isolated, isolated_call


# Functions the child runs (module level, sent by reference).

def pid_and_answer(x):
    print("hello from the child")
    return os.getpid(), x * 2


def fourier_field_without_nfp():
    import _quor as q

    q.f90wrap_fourier_field__fourier_field_init(
        m=np.array([0], np.int32), n=np.array([0], np.int32), b_mn=np.array([1.0]),
        b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=0, n_grid=10)


def raise_value_error():
    raise ValueError("bad value inside")


def stop_in_isolated_copy():
    try:
        isolated(fourier_field_without_nfp)
    except StopError as exc:
        return os.getpid(), exc.message, exc.exit_status
    return None


def isolated_output():
    value, output = isolated_call(pid_and_answer, 3)
    return value, output.stdout


def restart_once(mark):
    """Asks for a fresh process the first time (the mark file survives it)."""
    if not os.path.exists(mark):
        open(mark, "w").close()
        raise RestartWorker("needs a fresh process")
    return os.getpid()


def announce_then_wait(mark):
    """Prints a loading line, then waits until the caller has seen it (the
    mark file appears) before it returns."""
    print(" Transforming to Boozer coordinates")
    print("half a line", end="")
    deadline = time.monotonic() + 60
    while not os.path.exists(mark):
        if time.monotonic() > deadline:
            return "the line did not reach the caller while the call ran"
        time.sleep(0.01)
    return "seen"


def boozer_threads():
    import _quor

    return _quor.quor_boozer_threads()


def test_the_package_imports_without_what_only_some_calls_use():
    """Every worker imports the package; SciPy (the self-consistent loop's
    splines, the bootstrap's constants), the progress bar, plotting and the
    version lookup are imported where they are used, so that a worker starts
    in about a quarter of a second instead of half a second."""
    from conftest import run_child

    done = run_child("""
        import sys
        import quor._worker
        print(sorted(name for name in ("scipy", "tqdm", "matplotlib", "importlib.metadata")
                     if name in sys.modules))
        print(quor.__version__ != "")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["[]", "True"]


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_the_thread_count_reaches_the_child(threads):
    with Worker(threads=threads) as w:
        expected = threads if threads is not None else len(os.sched_getaffinity(0))
        assert w.call(boozer_threads) == expected


@pytest.mark.parametrize("threads", [0, -1, 1.5, True, "2"])
def test_a_bad_thread_count_is_refused(threads):
    with pytest.raises(ValueError, match="threads"):
        Worker(threads=threads)


def test_call_returns_the_result_and_the_output():
    with Worker() as w:
        pid, answer = w.call(pid_and_answer, 21)
        assert answer == 42 and pid != os.getpid() and pid == w.pid
        assert "hello from the child" in w.output.stdout
        assert w.call(pid_and_answer, 1)[0] == pid  # the same child serves again


def test_a_library_stop_raises_stop_error_and_the_next_call_gets_a_fresh_child():
    with Worker() as w:
        first = w.call(pid_and_answer, 0)[0]
        with pytest.raises(StopError) as info:
            w.call(fourier_field_without_nfp)
        assert info.value.exit_status == 1
        assert info.value.message == "Error: nfp must be positive!"
        second = w.call(pid_and_answer, 0)[0]
        assert second != first and w.starts == 2


def test_exceptions_of_the_function_are_raised_with_their_type():
    with Worker() as w:
        with pytest.raises(ValueError, match="bad value inside"):
            w.call(raise_value_error)
        assert w.starts == 1  # an exception does not cost the child


def test_a_stop_in_an_isolated_copy_leaves_the_worker_alive():
    with Worker() as w:
        pid, message, status = w.call(stop_in_isolated_copy)
        assert pid == w.pid and status == 1 and message == "Error: nfp must be positive!"
        (copy_pid, answer), stdout = w.call(isolated_output)
        assert copy_pid != w.pid and answer == 6 and "hello from the child" in stdout
        assert w.starts == 1


def test_restart_worker_sends_the_request_again_to_a_fresh_child(tmp_path):
    with Worker() as w:
        first = w.call(pid_and_answer, 0)[0]
        second = w.call(restart_once, str(tmp_path / "mark"))
        assert second != first and w.starts == 2


def test_functions_that_cannot_be_sent_are_refused():
    with Worker() as w:
        with pytest.raises(TypeError, match="cannot send"):
            w.call(lambda: 1)


def test_output_reaches_the_callback_while_the_call_runs(tmp_path):
    mark = tmp_path / "seen"
    lines = []

    def on_output(line):
        lines.append(line)
        if "Transforming" in line:
            mark.touch()

    with Worker(on_output=on_output) as w:
        assert w.call(announce_then_wait, str(mark)) == "seen"
        # each line once, the unfinished one when the call ends
        assert lines == [" Transforming to Boozer coordinates", "half a line"]
        assert w.output.stdout == " Transforming to Boozer coordinates\nhalf a line"
        lines.clear()
        with pytest.raises(StopError):
            w.call(fourier_field_without_nfp)
        assert [line.strip() for line in lines] == ["Error: nfp must be positive!"]
