"""Radial profiles and batches: many surfaces of one or many equilibria,
computed serially, in local worker processes, or on a Dask cluster.

The unit of work is one input and a list of its surfaces, run in one worker
process: the equilibrium is loaded once per process and reused for the next
surfaces. Every surface goes through the same `compute_surfaces` call
whichever process runs it, so serial, local-parallel and Dask results are
the same numbers.
"""
from __future__ import annotations

import dataclasses
import math
import os
import sys
import threading
from collections.abc import Callable, Iterable, Sequence
from typing import Any, Optional, Union

from . import _compute, _messages, _trust
from ._errors import QuorError
from ._results import FourierSurface, Result
from ._table import ResultTable, describe_inputs

Source = Union[str, os.PathLike, FourierSurface]

#: ``--s all``: every surface the input lists (files that hold a fixed set of
#: surfaces, e.g. Boozer files).
ALL_SURFACES = "all"


def parse_s(text: str) -> Union[list[float], str]:
    """Surfaces from their command-line text.

    ``start:stop:count`` gives count values from start to stop, both ends
    included; ``0.2,0.5,0.8`` a list; ``0.5`` one surface; ``all`` every
    surface the input lists (returned as `ALL_SURFACES`, resolved against
    the input by `surfaces_of`). Each s is the normalised toroidal flux, in
    (0, 1].
    """
    text = text.strip()
    if text.lower() == ALL_SURFACES:
        return ALL_SURFACES
    if ":" in text:
        parts = text.split(":")
        if len(parts) != 3:
            raise ValueError(f"surfaces {text!r}: a range is start:stop:count, e.g. 0.1:0.9:17")
        start, stop = (_s_number(p, text) for p in parts[:2])
        try:
            count = int(parts[2])
        except ValueError:
            raise ValueError(f"surfaces {text!r}: the count {parts[2]!r} is not a whole number") from None
        if count < 1 or (count == 1 and start != stop):
            raise ValueError(f"surfaces {text!r}: a range from {start!r} to {stop!r} needs a count of at least 2")
        if count == 1:
            values = [start]
        else:
            step = (stop - start) / (count - 1)
            # both ends exactly as written, the inner points evenly between,
            # rounded to 12 decimals so that 0.1:0.9:5 gives 0.3, not
            # 0.30000000000000004
            values = [start] + [round(start + i * step, 12) for i in range(1, count - 1)] + [stop]
    else:
        values = [_s_number(p, text) for p in text.split(",") if p.strip() != ""]
        if not values:
            raise ValueError("no surface given: pass s as 0.5, a list 0.2,0.5,0.8 or a range 0.1:0.9:17")
    for s in values:
        if not 0.0 < s <= 1.0:
            raise ValueError(f"surfaces {text!r}: s = {s!r} lies outside (0, 1] (s is the normalised toroidal flux)")
    return values


def _s_number(part: str, text: str) -> float:
    try:
        value = float(part)
    except ValueError:
        raise ValueError(f"surfaces {text!r}: {part.strip()!r} is not a number") from None
    if not math.isfinite(value):
        raise ValueError(f"surfaces {text!r}: {part.strip()!r} is not a finite number")
    return value


def surfaces_of(source: Source,
                s_values: Union[Sequence[Optional[float]], float, str, None]) -> list[tuple[Source, Optional[float]]]:
    """The (input, s) pairs to compute for one input.

    A text is parsed as by `parse_s`; `ALL_SURFACES` stands for every
    surface the input lists (each pair is then that surface as its own
    input). None means the input's own surface (a `FourierSurface`, whose
    ``s`` is a label). A number or a sequence of numbers is taken as it is.
    """
    if isinstance(s_values, str):
        s_values = parse_s(s_values)
        if s_values == ALL_SURFACES:
            return _all_surfaces(source)
    if s_values is None:
        if isinstance(source, FourierSurface):
            return [(source, source.s)]
        raise ValueError(f"{_label(source)}: no surface given: pass s values for a file")
    if isinstance(s_values, (int, float)) and not isinstance(s_values, bool):
        return [(source, float(s_values))]
    values = list(s_values)
    if not values:
        raise ValueError(f"{_label(source)}: no surface given (an empty list of s)")
    return [(source, s if s is None else float(s)) for s in values]


def _all_surfaces(source: Source) -> list[tuple[Source, Optional[float]]]:
    """Every surface an input lists, for ``s = 'all'``: the surfaces of a
    boozmn or .bc file, the radial grid of a VMEC file (`quor.surfaces`), a
    `FourierSurface`'s own surface."""
    if isinstance(source, FourierSurface):
        return [(source, source.s)]
    from ._inputs import surfaces

    return [(source, listed.s) for listed in surfaces(source)]


def _label(source: Source) -> str:
    return "FourierSurface" if isinstance(source, FourierSurface) else os.fspath(source)


def _failed(source: Source, s: float, err: BaseException) -> Result:
    message = str(err).strip().splitlines()
    text = message[0] if message else type(err).__name__
    return Result(error=f"{type(err).__name__}: {text}" if not isinstance(err, QuorError) else text,
                  s=s, source=_label(source))


def _new_worker(on_output: Optional[Callable[[str], None]] = None,
                threads: Optional[int] = None) -> Any:
    from ._worker import Worker

    return Worker(on_output, threads)


def _threads_per_worker(jobs: int) -> Optional[int]:
    """Each of `jobs` local workers gets its share of the cores for the
    library's threads (None, the cores, when there is one worker)."""
    if jobs <= 1:
        return None
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, (cores or 1) // jobs)


def _one_surface(worker: Any, source: Source, s: float, options: dict[str, Any],
                 upcoming: Sequence[Optional[float]] = ()) -> Result:
    """Surface s of source in `worker`; `upcoming`, the surfaces of the same
    input the worker takes next, lets a VMEC equilibrium form them together
    with this one (the same numbers)."""
    if upcoming:
        _compute.expect_surfaces(worker, source, [s, *upcoming],
                                 options.get("field", _compute.DEFAULT_FIELD))
    return _compute.compute_surfaces(source, [s], worker=worker, **options)[0]


def compute_unit(sources: Sequence[Source], s_values: Sequence[Optional[float]],
                 options: dict[str, Any]) -> list[Result]:
    """One unit of work: surfaces of one input (sources[i] at s_values[i]),
    in a worker process of its own (so that a library stop never ends the
    caller, e.g. a Dask worker). Runs every surface through the same call as
    a local scan."""
    with _new_worker() as worker:
        return [_one_surface(worker, source, s, options, _same_source(sources, s_values, i))
                for i, (source, s) in enumerate(zip(sources, s_values))]


def _same_source(sources: Sequence[Source], s_values: Sequence[Optional[float]],
                 i: int) -> list[Optional[float]]:
    """The surfaces after the i-th that belong to the same input, up to the
    first of another input."""
    if not isinstance(sources[i], (str, os.PathLike)):
        return []
    out = []
    for source, s in zip(sources[i + 1:], s_values[i + 1:]):
        if not isinstance(source, (str, os.PathLike)) or os.fspath(source) != os.fspath(sources[i]):
            break
        out.append(s)
    return out


class _Progress:
    """The progress bar of a run: on a terminal only, one tick per surface."""

    def __init__(self, total: int, enabled: bool, label: str) -> None:
        from tqdm import tqdm  # where used: worker processes import the package without it

        self._bar = tqdm(total=total, disable=None if enabled else True, unit="surface",
                         desc=label, leave=True, dynamic_ncols=True)

    def loader_output(self, prefix: str = "") -> Callable[[str], None]:
        """A worker's output callback: shows the lines the library prints
        while it loads an equilibrium above the bar, as they come (on a
        terminal only), each after `prefix`."""
        from ._worker import is_loader_line

        def show(line: str) -> None:
            if is_loader_line(line) and not self._bar.disable:
                self._bar.write(f"  {prefix}{line.strip()}", file=sys.stderr)

        return show

    def done(self, result: Result, count: int = 1) -> None:
        if result.s is not None:
            self._bar.set_postfix_str(f"s={result.s:.4g}" + (" failed" if result.error else ""), refresh=False)
        self._bar.update(count)

    def close(self) -> None:
        self._bar.close()


@dataclasses.dataclass
class _Task:
    index: int  # row of the table
    group: int  # which input of the call it comes from (one Dask unit never mixes two)
    source: Source
    s: Optional[float]


class _SourceErrors:
    """Inputs found bad for all their surfaces (a batch goes on without them;
    their remaining surfaces are not tried again)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._errors: dict[int, BaseException] = {}

    def get(self, group: int) -> Optional[BaseException]:
        with self._lock:
            return self._errors.get(group)

    def put(self, group: int, err: BaseException) -> None:
        with self._lock:
            self._errors.setdefault(group, err)


def _run(tasks: list[_Task], options: dict[str, Any], *, jobs: int, client: Any, progress: bool,
         label: str, keep_going: bool, command: str) -> ResultTable:
    from . import __version__

    metadata = {"quor": __version__, "inputs": describe_inputs(t.source for t in tasks), "command": command}
    # The local worker processes, kept for the surfaces computed again on the
    # profile's helicity: their equilibrium is loaded already.
    kept: dict[int, Any] = {}
    try:
        table = _run_once(tasks, options, jobs=jobs, client=client, progress=progress, label=label,
                          keep_going=keep_going, kept=kept)
        if options.get("helicity", "auto") != "auto" or options.get("strict"):
            return ResultTable(list(table), metadata)
        table = _one_helicity(tasks, list(table), options, jobs=jobs, client=client,
                              progress=progress, label=label, kept=kept)
        return ResultTable(list(table), metadata)
    finally:
        for worker in kept.values():
            worker.close()


def _unambiguous(result: Result) -> bool:
    """A surface whose helicity is unambiguous: the library's flock of the
    chosen helicity covers the lines and passes every check."""
    o = result.omnigeneity
    return (result.error is None and result.failed_checks == 0 and o is not None
            and o.flock == "library")


def profile_helicity(results: Sequence[Result]) -> Optional[tuple[int, int]]:
    """The helicity of an equilibrium from its surfaces: the most frequent
    choice among the surfaces where it is unambiguous (`_unambiguous`), or
    among all that computed when there are none; on a tie the one of the
    innermost surface. None when no surface computed."""
    computed = [r for r in results if r.error is None and r.helicity is not None]
    pool = [r for r in computed if _unambiguous(r)] or computed
    if not pool:
        return None
    counts: dict[tuple[int, int], int] = {}
    for r in sorted(pool, key=lambda r: (r.s is None, r.s or 0.0)):
        counts[r.helicity] = counts.get(r.helicity, 0) + 1
    return max(counts, key=lambda h: counts[h])  # the first of the most frequent


def _one_helicity(tasks: list[_Task], results: list[Result], options: dict[str, Any], *, jobs: int,
                  client: Any, progress: bool, label: str,
                  kept: Optional[dict[int, Any]] = None) -> ResultTable:
    """Each input's surfaces on one helicity: the surfaces whose own choice
    differs from the input's (`profile_helicity`) are computed again on the
    input's. Where its wells still hold the lines (the coverage that
    `quor._trust` asks of a helicity), that result replaces the surface's
    own, with a warning naming the helicity the surface alone would take;
    where they do not, the field changes character there: the surface keeps
    its own helicity and every coefficient that carries it is flagged."""
    again: list[tuple[_Task, tuple[int, int]]] = []
    for group in sorted({t.group for t in tasks}):
        members = [(t, results[t.index]) for t in tasks if t.group == group]
        helicity = profile_helicity([r for _, r in members])
        for task, r in members:
            if helicity is not None and r.error is None and r.helicity not in (None, helicity):
                again.append((task, helicity))
    if not again:
        return ResultTable(results)
    redo = [_Task(k, t.group, t.source, t.s) for k, (t, _) in enumerate(again)]
    by_helicity: dict[tuple[int, int], list[int]] = {}
    for k, (_, h) in enumerate(again):
        by_helicity.setdefault(h, []).append(k)
    redone: list[Optional[Result]] = [None] * len(redo)
    for helicity, ks in by_helicity.items():
        subset = [_Task(i, redo[k].group, redo[k].source, redo[k].s) for i, k in enumerate(ks)]
        table = _run_once(subset, {**options, "helicity": helicity}, jobs=jobs, client=client,
                          progress=progress, label=f"{label}, helicity {helicity}", keep_going=True,
                          kept=kept)
        for k, r in zip(ks, table):
            redone[k] = r
    for (task, helicity), r in zip(again, redone):
        own = results[task.index]
        o = r.omnigeneity if r is not None and r.error is None else None
        if o is not None and o.coverage_library >= _trust.HELICITY_COVERAGE:
            r.warnings = [f"helicity {helicity} of the profile kept; this surface alone would take "
                          f"{own.helicity}"] + list(r.warnings)
            results[task.index] = r
        elif own.omnigeneity is not None:
            note = (f"this surface needs helicity {own.helicity}, the profile has {helicity}: "
                    "the field changes character here")
            own.trusted = _trust.judge(own.omnigeneity, own.trapped_fraction, helicity_note=note)
            own.untrusted = _trust.untrusted_names(own.trusted)
            own.warnings = _messages.grade_split_warning(own.warnings, own.trusted)
            own.warnings = [note] + list(own.warnings)
    return ResultTable(results)


def _run_once(tasks: list[_Task], options: dict[str, Any], *, jobs: int, client: Any, progress: bool,
              label: str, keep_going: bool, kept: Optional[dict[int, Any]] = None) -> ResultTable:
    """The tasks on Dask or in local workers; `kept`, when given, holds the
    local workers by number, reused and left open for the caller to close."""
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise ValueError(f"jobs = {jobs!r}: give the number of worker processes, at least 1")
    results: list[Optional[Result]] = [None] * len(tasks)
    bar = _Progress(len(tasks), progress, label)
    try:
        if client is not None:
            _run_dask(client, tasks, options, results, bar, keep_going)
        else:
            _run_local(tasks, options, results, bar, min(jobs, len(tasks)), keep_going, kept)
    finally:
        bar.close()
    return ResultTable(results)  # type: ignore[arg-type]


def _run_local(tasks: list[_Task], options: dict[str, Any], results: list[Optional[Result]], bar: _Progress,
               jobs: int, keep_going: bool, kept: Optional[dict[int, Any]] = None) -> None:
    """The tasks in `jobs` local worker processes. Each worker takes its
    own queue of surfaces in order (every jobs-th task, so that each spans
    the radius) and tells its process which surfaces come next; a worker
    whose queue is empty takes from the end of the longest other queue.
    Workers in `kept` are used and left open; new ones go there too."""
    bad = _SourceErrors()
    workers: list[Any] = []
    lock = threading.Lock()
    queues = [list(tasks[k::jobs]) for k in range(jobs)]
    failure: list[BaseException] = []

    def worker_of(k: int, local: dict[str, Any]) -> Any:
        if local.get("worker") is None:
            with lock:
                if kept is not None and k in kept:
                    local["worker"] = kept[k]
                else:
                    # with several workers, each loading line says whose it is
                    prefix = f"[worker {k + 1}] " if jobs > 1 else ""
                    local["worker"] = _new_worker(bar.loader_output(prefix),
                                                  _threads_per_worker(jobs))
                    if kept is not None:
                        kept[k] = local["worker"]
                    else:
                        workers.append(local["worker"])
        return local["worker"]

    def take(k: int) -> tuple[Optional[_Task], list[Optional[float]]]:
        """The next task of worker k and the surfaces of the same input that
        follow it in k's queue."""
        with lock:
            if failure:
                return None, []
            if not queues[k]:
                longest = max(range(jobs), key=lambda j: len(queues[j]))
                if not queues[longest]:
                    return None, []
                return queues[longest].pop(), []
            task = queues[k].pop(0)
            return task, [t.s for t in queues[k] if t.group == task.group]

    def run(k: int, task: _Task, local: dict[str, Any], upcoming: list[Optional[float]]) -> Result:
        err = bad.get(task.group)
        if err is not None:
            return _failed(task.source, task.s, err)
        worker = worker_of(k, local)
        try:
            return _one_surface(worker, task.source, task.s, options, upcoming)
        except TypeError:
            raise  # a wrong option: wrong for every input
        except Exception as err:
            if not keep_going:
                raise
            bad.put(task.group, err)
            return _failed(task.source, task.s, err)

    def loop(k: int) -> None:
        local: dict[str, Any] = {}
        try:
            while True:
                task, upcoming = take(k)
                if task is None:
                    break
                result = run(k, task, local, upcoming)
                with lock:
                    results[task.index] = result
                    bar.done(result)
        except BaseException as err:
            with lock:
                failure.append(err)
            return
        # Nothing is left for this worker: it ends now, while the others
        # finish their last surfaces (a child takes about 0.1 s to exit).
        if kept is None and local.get("worker") is not None:
            local["worker"].close()

    try:
        if jobs == 1:
            loop(0)
        else:
            threads = [threading.Thread(target=loop, args=(k,), name=f"quor-scan-{k}", daemon=True)
                       for k in range(jobs)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        if failure:
            raise failure[0]
    except BaseException as err:
        with lock:
            failure.append(err)  # the workers take no further surface
        raise
    finally:
        for worker in workers:
            worker.close()


def _chunks(items: list[_Task], count: int) -> list[list[_Task]]:
    """count interleaved chunks (every count-th surface), so that each chunk
    spans the whole radius and the chunks take similar times."""
    count = max(1, min(count, len(items)))
    return [items[i::count] for i in range(count)]


def _run_dask(client: Any, tasks: list[_Task], options: dict[str, Any], results: list[Optional[Result]],
              bar: _Progress, keep_going: bool) -> None:
    from distributed import as_completed

    threads = max(1, sum(client.nthreads().values()))
    by_input: dict[int, list[_Task]] = {}
    for task in tasks:
        by_input.setdefault(task.group, []).append(task)
    units = {}
    for group in by_input.values():
        for chunk in _chunks(group, threads):
            # paths are opened by the cluster's workers, whose working folder may differ
            shipped = [t.source if isinstance(t.source, FourierSurface) else os.path.abspath(os.fspath(t.source))
                       for t in chunk]
            future = client.submit(compute_unit, shipped, [t.s for t in chunk], options, pure=False)
            units[future] = chunk
    try:
        for future in as_completed(units):
            chunk = units[future]
            try:
                computed = future.result()
            except TypeError:
                raise
            except Exception as err:
                if not keep_going:
                    raise
                computed = [_failed(t.source, t.s, err) for t in chunk]
            for task, result in zip(chunk, computed):
                results[task.index] = result
            bar.done(computed[-1], len(chunk))
    except BaseException:
        client.cancel(list(units))
        raise


def scan(source: Source, s_values: Union[Sequence[Optional[float]], float, str, None], *, jobs: int = 1, client: Any = None,
         progress: bool = True, **compute_options: Any) -> ResultTable:
    """Coefficients on many surfaces of one equilibrium: a radial profile.

    Args:
        source: a VMEC wout, boozmn or .bc file (path) or a
            `quor.FourierSurface`.
        s_values: the surfaces, as normalised toroidal flux s in (0, 1]: a
            sequence of numbers, or a text as on the command line
            (``"0.1:0.9:17"`` with both ends included, ``"0.2,0.5,0.8"``,
            ``"all"`` for every surface the input lists: those of a boozmn
            or .bc file, the radial grid of a VMEC file); None for a
            `FourierSurface` (its own surface).
        jobs: number of local worker processes (default 1: one process, the
            surfaces one after the other). Each process loads the
            equilibrium once and computes its share of the surfaces.
        client: a ``dask.distributed.Client``: the surfaces run on its
            cluster instead, in interleaved chunks (one per worker thread),
            each chunk in a worker process of its own on the Dask worker.
            The input file must be readable there under the same path.
        progress: show a progress bar (on a terminal only).
        **compute_options: passed to `quor.compute` for every surface
            (``helicity``, ``max_n_fieldlines``, ``n_eta``, ``unsafe``, ...).

    Returns:
        A `ResultTable` with one entry per s, in the order given. A surface
        that fails (the library stops, the field is not omnigenous enough,
        ...) is an entry whose ``error`` says why; the others go on. Its
        ``metadata`` names quor's version, the input with the SHA-256 of
        its content and this call.

    Raises:
        The error of `quor.compute` when the input is bad for every surface
        (missing or unreadable file, an unknown option), and ValueError for
        bad s values or ``jobs``.

    One helicity along the profile: with ``helicity="auto"`` (the default)
    the helicity is chosen for the equilibrium, as the most frequent choice
    among the surfaces where it is unambiguous (the library's flock covers
    the lines and passes every check); a surface whose own choice differs
    is computed again on it and keeps it (a warning names its own choice)
    unless the profile's wells no longer hold its field lines: then it
    keeps its own helicity and its coefficients are flagged as not trusted
    (the field changes character there). ``helicity=(M, N)`` holds it fixed
    for every surface.

    The numbers do not depend on ``jobs`` or ``client``: every surface is
    computed by the same call in a process that has loaded the same file.
    """
    tasks = [_Task(i, 0, surface, s) for i, (surface, s) in enumerate(surfaces_of(source, s_values))]
    return _run(tasks, dict(compute_options), jobs=jobs, client=client, progress=progress,
                label=_short(source), keep_going=False,
                command=_call("scan", [source, s_values], compute_options))


def batch(sources: Iterable[Source], s_values: Union[Sequence[Optional[float]], float, str, None] = None, *,
          jobs: int = 1,
          client: Any = None, progress: bool = True, **compute_options: Any) -> ResultTable:
    """The same surfaces of many equilibria (e.g. the outputs of an
    optimisation): `scan` over each input.

    Takes the arguments of `scan`, with a sequence of inputs (``s_values``
    None: each `FourierSurface` at its own surface). Returns one
    `ResultTable` of every (input, s), grouped by input in the order given,
    then by s. An input that cannot be read at all (missing, corrupt) does
    not stop the batch: each of its surfaces is an entry carrying that
    error. A wrong option still raises.
    """
    sources = list(sources)
    if not sources:
        raise ValueError("batch: no input given")
    tasks = []
    for group, source in enumerate(sources):
        try:
            pairs = surfaces_of(source, s_values)
        except (OSError, ValueError):
            if not (isinstance(s_values, str) and s_values.strip().lower() == ALL_SURFACES):
                raise
            # A file whose surfaces cannot be listed: one entry that carries
            # the reason when the computation reads it.
            pairs = [(source, None)]
        for surface, s in pairs:
            tasks.append(_Task(len(tasks), group, surface, s))
    return _run(tasks, dict(compute_options), jobs=jobs, client=client, progress=progress,
                label=f"{len(sources)} inputs", keep_going=True,
                command=_call("batch", [sources, s_values], compute_options))


def _call(name: str, args: list[Any], options: dict[str, Any]) -> str:
    """The Python call that made a table, as text for its metadata."""
    def plain(a: Any) -> Any:
        if isinstance(a, (list, tuple)):
            return [plain(v) for v in a]
        return _label(a) if isinstance(a, (os.PathLike, FourierSurface)) else a

    shown = [repr(plain(a)) for a in args]
    shown += [f"{k}={v!r}" for k, v in options.items()]
    return f"quor.{name}({', '.join(shown)})"


def _short(source: Source) -> str:
    return "FourierSurface" if isinstance(source, FourierSurface) else os.path.basename(os.fspath(source))

