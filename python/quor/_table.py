"""The result table of a scan or batch: a list of `Result` with CSV and JSON
output, and the reading of such files back into a table."""
from __future__ import annotations

import csv
import dataclasses
import io
import json
import math
import os
import types
import typing
from collections.abc import Iterable, Sequence
from pathlib import Path
from typing import Any, Optional, Union, overload

from ._results import Result, SurfaceAverages
from ._trust import Omnigeneity, Trust

PathLike = Union[str, os.PathLike]

_SCALAR_TYPES = (float, int, bool, str)


def _scalar_type(hint: Any) -> Optional[tuple[type, bool]]:
    """(float, int, bool or str; whether None is allowed) for a field
    annotated with one of them or Optional of one; None for anything else
    (tuples, lists, records)."""
    if hint in _SCALAR_TYPES:
        return hint, False
    if typing.get_origin(hint) in (Union, types.UnionType):
        args = [a for a in typing.get_args(hint) if a is not type(None)]
        if len(args) == 1 and args[0] in _SCALAR_TYPES:
            return args[0], True
    return None


def _scalar_fields() -> dict[str, tuple[type, bool]]:
    hints = typing.get_type_hints(Result)
    found = {}
    for f in dataclasses.fields(Result):
        kind = _scalar_type(hints[f.name])
        if kind is not None:
            found[f.name] = kind
    # s leads every row: a profile is read along it. The helicity (M, N) is
    # written as one cell "M N".
    return {"s": found.pop("s"), "helicity": (tuple, True), **found}


_COLUMN_TYPES = _scalar_fields()
#: The scalar fields of `quor.Result`, in the order of the CSV columns (s
#: first, then the order of the dataclass; ``error`` is empty for surfaces
#: that computed).
COLUMNS: tuple[str, ...] = tuple(_COLUMN_TYPES)


def _csv_text(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, tuple):
        return " ".join(str(v) for v in value)
    if isinstance(value, float):
        return repr(value)  # shortest text that reads back to the same double
    return str(value)


def _from_csv_text(text: str, kind: type, column: str, where: str) -> Any:
    try:
        if kind is bool:
            if text not in ("True", "False"):
                raise ValueError(text)
            return text == "True"
        if kind is tuple:
            m, n = text.split()
            return int(m), int(n)
        return kind(text)
    except ValueError:
        what = "pair of integers" if kind is tuple else kind.__name__
        raise ValueError(f"{where}: column {column!r} holds {text!r}, not a {what}") from None


def _result_from_dict(data: dict[str, Any], where: str) -> Result:
    known = {f.name for f in dataclasses.fields(Result)}
    values = {k: v for k, v in data.items() if k in known}
    averages = values.get("surface_averages")
    try:
        if isinstance(averages, dict):
            values["surface_averages"] = SurfaceAverages(**averages)
        if isinstance(values.get("helicity"), list):
            values["helicity"] = tuple(values["helicity"])
        if isinstance(values.get("omnigeneity"), dict):
            o = dict(values["omnigeneity"])
            o["failed_checks"] = tuple(o.get("failed_checks") or ())
            for name, value in o.items():  # JSON writes NaN as null
                if value is None and name != "trapped_fraction_grid":
                    o[name] = math.nan
            values["omnigeneity"] = Omnigeneity(**o)
        if isinstance(values.get("trusted"), dict):
            values["trusted"] = {k: Trust(**v) for k, v in values["trusted"].items()}
        for name, (kind, _) in _COLUMN_TYPES.items():
            # JSON writes integral floats as floats; keep the field's type.
            if kind is float and isinstance(values.get(name), int) and not isinstance(values[name], bool):
                values[name] = float(values[name])
        return Result(**values)
    except TypeError as err:
        raise ValueError(f"{where}: an entry is not a quor result ({err})") from None


# the columns of a profile printed on the terminal
PROFILE_COLUMNS = [
    ("s", "s"),
    ("helicity", "M,N"),
    ("trapped_fraction", "f_t"),
    ("lambda_lc", "lambda_LC"),
    ("lambda_a", "Lambda_A"),
    ("lambda_b", "Lambda_B"),
    ("nu_star_crit", "nu*_crit"),
]
# a short mark per coefficient in the terminal's "untrusted" column
UNTRUSTED_MARKS = {
    "trapped_fraction": "f_t", "lambda_lc": "LC", "remainder": "rem", "lambda_a": "A",
    "lambda_b": "B", "lambda_s": "S", "nu_star_crit": "nu", "d_a": "dA", "d_b": "dB",
}


def untrusted_marks(untrusted: str) -> str:
    """The ``untrusted`` names of a result as the short marks of the terminal
    table (e.g. "rem A B nu dA dB")."""
    return " ".join(UNTRUSTED_MARKS.get(name, name) for name in untrusted.split())


def format_number(value: Any, digits: int = 17) -> str:
    """A value for a table on the terminal: floats with `digits` significant
    digits, None as an empty cell."""
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:.{digits - 1}e}" if math.isfinite(value) else str(value)
    return str(value)


def format_table(table: Sequence[Result]) -> str:
    """A short table of a scan or batch for the terminal (7 significant
    digits; the CSV and JSON outputs keep every digit)."""
    many_sources = len({r.source for r in table}) > 1
    columns = ([("source", "source")] if many_sources else []) + PROFILE_COLUMNS
    columns = columns + [("untrusted", "untrusted")]
    cells = [[label for _, label in columns] + ["error"]]
    for r in table:
        row = []
        for name, _ in columns:
            value = getattr(r, name)
            if name == "source":
                row.append(os.path.basename(value))
            elif name == "s":
                row.append(f"{value:.6g}" if value is not None else "")
            elif name == "helicity":
                row.append(f"{value[0]},{value[1]}" if value is not None else "")
            elif name == "untrusted":
                row.append(untrusted_marks(value))
            else:
                row.append(format_number(value, 7))
        row.append(r.error or "")
        cells.append(row)
    widths = [max(len(row[i]) for row in cells) for i in range(len(columns))]
    out = []
    for row in cells:
        text = "  ".join(f"{cell:<{w}}" if i == 0 and many_sources else f"{cell:>{w}}"
                         for i, (cell, w) in enumerate(zip(row, widths)))
        out.append((text + "  " + row[-1]).rstrip())
    return "\n".join(out)


class ResultTable(Sequence[Result]):
    """Results of many surfaces, one entry per (source, s), in the order the
    surfaces were asked for.

    A surface that failed is an entry whose ``error`` says why and whose
    numbers are None. The table is a sequence of `quor.Result`: iterate,
    index, slice (a slice is a table again), ``len``.
    """

    def __init__(self, results: Iterable[Result] = ()) -> None:
        self._results = list(results)

    @overload
    def __getitem__(self, index: int) -> Result: ...

    @overload
    def __getitem__(self, index: slice) -> "ResultTable": ...

    def __getitem__(self, index):
        if isinstance(index, slice):
            return ResultTable(self._results[index])
        return self._results[index]

    def __len__(self) -> int:
        return len(self._results)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ResultTable):
            return self._results == other._results
        if isinstance(other, list):
            return self._results == other
        return NotImplemented

    def __repr__(self) -> str:
        failed = len(self.failed)
        return f"<ResultTable of {len(self)} surfaces, {failed} failed>"

    def format(self) -> str:
        """A short table for the terminal: s, the helicity (M, N), f_t,
        lambda_LC, Lambda_A, Lambda_B, nu*_crit, the coefficients not
        trusted (marks: f_t, LC lambda_LC, rem remainder, A Lambda_A, B
        Lambda_B, S Lambda_S, nu nu*_crit, dA d_A, dB d_B; the reasons are in
        ``Result.trusted``) and the error of each entry, with 7 significant
        digits (the CSV and JSON outputs keep every digit). ``str(table)``
        gives the same."""
        return format_table(self)

    __str__ = format

    @property
    def columns(self) -> tuple[str, ...]:
        """Names of the scalar fields written as CSV columns."""
        return COLUMNS

    @property
    def failed(self) -> list[Result]:
        """The entries whose surface failed."""
        return [r for r in self._results if r.error is not None]

    def column(self, name: str) -> list[Any]:
        """One scalar field of every entry (None where a surface failed)."""
        if name not in _COLUMN_TYPES:
            raise KeyError(f"{name!r} is not a column; columns are {', '.join(COLUMNS)}")
        return [getattr(r, name) for r in self._results]

    def to_records(self) -> list[dict[str, Any]]:
        """One plain dict per entry with the scalar fields (`columns`); a
        missing number is None."""
        return [{name: getattr(r, name) for name in COLUMNS} for r in self._results]

    def to_csv(self, path: PathLike | None = None) -> str:
        """Writes the scalar fields as CSV (a header of the column names, one
        row per entry; empty cells where a surface failed; floats written so
        that they read back to the same double). Returns the text; writes
        it to ``path`` too when one is given."""
        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(COLUMNS)
        for record in self.to_records():
            writer.writerow([_csv_text(record[name]) for name in COLUMNS])
        text = buffer.getvalue()
        if path is not None:
            Path(path).write_text(text, encoding="utf-8")
        return text

    def to_json(self, path: PathLike | None = None) -> str:
        """Every field of every entry (nested records as objects, non-finite
        numbers as null) as a JSON list. Returns the text; writes it to
        ``path`` too when one is given."""
        text = json.dumps([r.to_dict() for r in self._results], indent=1) + "\n"
        if path is not None:
            Path(path).write_text(text, encoding="utf-8")
        return text

    @classmethod
    def read(cls, path: PathLike) -> "ResultTable":
        """Reads a table written by `to_csv` or `to_json` (chosen by the
        file's first character: ``[`` for JSON). Columns that are not fields
        of `quor.Result` are ignored; missing ones keep their defaults."""
        where = os.fspath(path)
        try:
            text = Path(path).read_text(encoding="utf-8")
        except UnicodeDecodeError:
            raise ValueError(f"{where}: not a CSV or JSON table of quor results (not text)") from None
        if text.lstrip().startswith("["):
            try:
                entries = json.loads(text)
            except json.JSONDecodeError as err:
                raise ValueError(f"{where}: not valid JSON ({err})") from None
            if not all(isinstance(e, dict) for e in entries):
                raise ValueError(f"{where}: a JSON table is a list of objects")
            return cls(_result_from_dict(e, where) for e in entries)
        rows = list(csv.reader(io.StringIO(text)))
        if not rows or "s" not in rows[0]:
            raise ValueError(f"{where}: not a CSV table of quor results (no header with an 's' column)")
        header = rows[0]
        results = []
        for line, row in enumerate(rows[1:], start=2):
            if not row:
                continue
            if len(row) != len(header):
                raise ValueError(f"{where}, line {line}: {len(row)} cells under {len(header)} column names")
            values = {}
            for name, text_value in zip(header, row):
                if name not in _COLUMN_TYPES:
                    continue
                kind, optional = _COLUMN_TYPES[name]
                if text_value == "":
                    if optional:
                        values[name] = None
                    elif kind is str:
                        values[name] = ""
                    # other fields that cannot be None keep their defaults
                    continue
                values[name] = _from_csv_text(text_value, kind, name, f"{where}, line {line}")
            results.append(Result(**values))
        return cls(results)


def is_number(value: Any) -> bool:
    """True for a finite float or int (not a bool)."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
