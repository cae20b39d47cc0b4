"""Hostile arguments for every function of _quor (see fuzz_quor.py).

One test per function of the typed stub: its valid call, then every argument
replaced in turn by each hostile value of its kind, each case in a forked
child. The test fails on a crash, a sanitizer report, a hang, an unknown exit
status, a silent stop, or a stale or forged handle or read-only output array
that was accepted."""
import signal

import pytest

import fuzz_quor as fq

TARGETS = fq.all_targets()
# The package's calls start worker processes (about 0.5 s each): the CI sweep
# draws this many hostile values per parameter with the fixed seed; the full
# run (README) takes them all.
PACKAGE_PER_PARAM = 3

# Valid calls that end by design.
VALID_OUTCOME = {
    # a Fourier field has no Jacobian: the library's stop
    "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51": "stopped",
}
try:
    import vmecpp  # noqa: F401
except ImportError:
    # the self-consistent loop needs the optional extra: ImportError saying so
    VALID_OUTCOME["quor.self_consistent"] = "raised"


@pytest.fixture(scope="module")
def sweep():
    s = fq.Sweep(workers=2, timeout=60.0)
    yield s
    s.close()


@pytest.mark.parametrize("name", [t.name for t in TARGETS])
def test_hostile_arguments(sweep, name):
    target = sweep.targets[name]
    if fq.context_of(target) not in sweep.contexts():
        pytest.skip(f"{fq.BASE_WOUT} is absent: no VMEC file to start from")
    per_param = PACKAGE_PER_PARAM if fq.is_package(target) else None
    outcomes = sweep.run(sweep.cases(target, per_param=per_param))
    valid = outcomes[0]
    assert valid.outcome == VALID_OUTCOME.get(name, "returned"), f"the valid call: {valid.detail}"
    faults = [f"{o.outcome}: {o.case.key}: {o.detail}" for o in outcomes
              if o.outcome in fq.FAULTS]
    assert not faults, "\n".join(faults)


def test_every_function_of_the_module_and_package_is_fuzzed():
    import inspect

    import _quor
    import quor

    module = {name for name in dir(_quor) if not name.startswith("_")}
    package = {"quor." + name for name in quor.__all__ if inspect.isfunction(getattr(quor, name))}
    assert module | package | {"quor.cli.main"} == {t.name for t in TARGETS}


def test_every_parameter_has_hostile_values(sweep):
    empty = [(t.name, param) for t in TARGETS if fq.context_of(t) in sweep.contexts()
             for param, labels in sweep.labels(t).items() if not labels]
    assert not empty


def run(exit=0, sig=None, out="", err="", result=None):
    return {"exit": exit, "signal": sig, "out": out, "err": err, "result": result,
            "seconds": 0.1}


HANDLE_TARGET = fq.Target("f", (fq.Param("flock", "Handle", "flock_of_fieldlines", False),))
OUTPUT_TARGET = fq.Target("g", (fq.Param("db_dx", "OutputArray", "", False),))
RETURNED = {"status": "returned", "value": "1.0"}


@pytest.mark.parametrize(
    "target, case, result, outcome",
    [
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(sig=signal.SIGSEGV), "signal"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(sig=signal.SIGALRM), "timeout"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"),
         run(exit=1, err="==1==ERROR: AddressSanitizer: heap-use-after-free"), "sanitizer"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"),
         run(exit=0, err="x.cpp:3:5: runtime error: signed integer overflow", result=RETURNED),
         "sanitizer"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(exit=1), "silent-stop"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(exit=1, out=" message\n"), "stopped"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(exit=255, out=" exiting...\n"),
         "stopped"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(exit=3, err="boom"), "bad-status"),
        (HANDLE_TARGET, fq.Case("f", "flock", "nan"), run(exit=0), "bad-status"),
        (HANDLE_TARGET, fq.Case("f", "flock", "reused"), run(result=RETURNED), "stale-accepted"),
        (HANDLE_TARGET, fq.Case("f", "flock", "forged"), run(result=RETURNED), "stale-accepted"),
        (HANDLE_TARGET, fq.Case("f", "flock", "reused"),
         run(result={"status": "raised", "type": "ValueError", "message": "not live"}), "raised"),
        (HANDLE_TARGET, fq.Case("f", "flock", "none"),
         run(result={"status": "raised", "type": "SystemError", "message": "error return"}),
         "system-error"),
        (OUTPUT_TARGET, fq.Case("g", "db_dx", "readonly"), run(result=RETURNED),
         "readonly-accepted"),
        (OUTPUT_TARGET, fq.Case("g", "db_dx", "long"), run(result=RETURNED), "returned"),
    ],
)
def test_outcomes_are_classified(target, case, result, outcome):
    assert fq.classify(target, case, result)[0] == outcome
