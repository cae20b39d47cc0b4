"""The result table of a scan or batch: a list of `Result` with CSV and JSON
output, and the reading of such files back into a table."""
from __future__ import annotations

import csv
import dataclasses
import hashlib
import io
import json
import math
import os
import types
import typing
from collections.abc import Iterable, Sequence
from pathlib import Path
from typing import Any, Optional, Union, overload

from ._messages import summary
from ._results import COLUMN_NAMES, FIELD_OF_COLUMN, Result, SurfaceAverages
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


#: The settings of a computation written as columns of their own (keys of
#: `Result.settings`), and their types.
SETTINGS_COLUMNS: dict[str, tuple[type, bool]] = {
    "helicity_requested": (str, True),
    "max_n_fieldlines": (int, True),
    "n_eta": (int, True),
    "grid_refinement": (int, True),
    "n_grid": (int, True),
    "unsafe": (bool, True),
    "strict": (bool, True),
    "accuracy": (str, True),
    "interpolate": (bool, True),
    "field": (str, True),
}


def _columns() -> dict[str, tuple[str, Optional[tuple[type, bool]]]]:
    """column name -> (what it holds, its scalar type): a scalar field of
    `Result` under its column name, "rho", "helicity" (as M and N),
    "warnings" (their one-line summary), a setting; s and rho lead every
    row (a profile is read along them), the settings and warnings close it."""
    hints = typing.get_type_hints(Result)
    found: dict[str, tuple[str, Optional[tuple[type, bool]]]] = {}
    for f in dataclasses.fields(Result):
        if f.name == "helicity":
            found["helicity_M"] = ("helicity", (int, True))
            found["helicity_N"] = ("helicity", (int, True))
            continue
        if f.name == "warnings":
            found[f.name] = (f.name, None)
            continue
        kind = _scalar_type(hints[f.name])
        if kind is not None:
            found[COLUMN_NAMES.get(f.name, f.name)] = (f.name, kind)
    lead = {"s": found.pop("s"), "rho": ("rho", None)}
    warnings = found.pop("warnings")
    return {**lead, **found, **{k: ("settings", v) for k, v in SETTINGS_COLUMNS.items()}, "warnings": warnings}


_COLUMN_KINDS = _columns()
#: The columns of a table (CSV, `to_records`, the names `column` takes), in
#: order: s, rho, the coefficients under their symbols (f_t, lambda_LC,
#: Lambda_A, ...: docs/coefficients.md), the other scalar fields of
#: `quor.Result`, helicity, the settings, the warnings on one line.
COLUMNS: tuple[str, ...] = tuple(_COLUMN_KINDS)
#: Older column names (the attribute names of `quor.Result`), still read.
OLD_COLUMN_NAMES: dict[str, str] = dict(COLUMN_NAMES)


def column_name(name: str) -> str:
    """The column of `name`, which may be a column or a field of
    `quor.Result` (an older column name)."""
    return OLD_COLUMN_NAMES.get(name, name)


def _helicity_text(value: Any) -> Optional[str]:
    """The helicity asked for, as a cell: "auto" or "M N"."""
    if value is None or isinstance(value, str):
        return value
    return " ".join(str(int(v)) for v in value)


def _helicity_value(text: Any) -> Any:
    if not isinstance(text, str) or text in ("", "auto"):
        return text or None
    return tuple(int(v) for v in text.replace(",", " ").split())


def cell(result: Result, column: str) -> Any:
    """The value of one column for one result (plain data: helicity as a
    tuple, warnings as one line, a missing setting as None)."""
    what, _ = _COLUMN_KINDS[column]
    if what == "helicity":
        return None if result.helicity is None else result.helicity[column == "helicity_N"]
    if what == "rho":
        return result.rho
    if what == "warnings":
        return summary(result.warnings) if result.warnings else ""
    if what == "settings":
        value = result.settings.get("helicity" if column == "helicity_requested" else column)
        return _helicity_text(value) if column == "helicity_requested" else value
    return getattr(result, what)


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
    values = {FIELD_OF_COLUMN.get(k, k): v for k, v in data.items()}
    values = {k: v for k, v in values.items() if k in known}
    averages = values.get("surface_averages")
    try:
        if isinstance(averages, dict):
            values["surface_averages"] = SurfaceAverages.from_dict(averages)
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
        for name, (field_name, kind) in _COLUMN_KINDS.items():
            # JSON writes integral floats as floats; keep the field's type.
            if kind is not None and kind[0] is float and isinstance(values.get(field_name), int) \
                    and not isinstance(values[field_name], bool):
                values[field_name] = float(values[field_name])
        return Result(**values)
    except TypeError as err:
        raise ValueError(f"{where}: an entry is not a quor result ({err})") from None


# the columns of a profile printed on the terminal
PROFILE_COLUMNS = ["s", "rho", "helicity", "f_t", "lambda_LC", "Lambda_A", "Lambda_B", "nu_star_crit"]
# headings of the terminal table that differ from the column names
PROFILE_HEADINGS = {"helicity": "M,N"}
# a short mark per coefficient in the terminal's "untrusted" column
UNTRUSTED_MARKS = {
    "trapped_fraction": "f_t", "lambda_lc": "LC", "remainder": "rem", "lambda_a": "A",
    "lambda_b": "B", "lambda_s": "S", "nu_star_crit": "nu", "d_a": "dA", "d_b": "dB",
}


def untrusted_marks(untrusted: str) -> str:
    """The ``untrusted`` names of a result as the short marks of the terminal
    table (e.g. "rem A B nu dA dB")."""
    return " ".join(UNTRUSTED_MARKS.get(name, name) for name in (untrusted or "").split())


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
    digits; the CSV and JSON outputs keep every digit), headed by the column
    names of the CSV."""
    many_sources = len({r.source for r in table}) > 1
    columns = (["source"] if many_sources else []) + PROFILE_COLUMNS + ["untrusted"]
    cells = [[PROFILE_HEADINGS.get(c, c) for c in columns] + ["error"]]
    for r in table:
        row = []
        for name in columns:
            value = r.helicity if name == "helicity" else cell(r, name)
            if name == "source":
                row.append(os.path.basename(value))
            elif name in ("s", "rho"):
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


_HEADER_SEPARATOR = " | "


def _checksum(path: str) -> Optional[str]:
    """SHA-256 of a file, None when it cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def describe_inputs(sources: Iterable[Any]) -> list[dict[str, Any]]:
    """One entry per distinct input of a table: its path (absolute) and the
    SHA-256 of its content, or "FourierSurface"."""
    out: list[dict[str, Any]] = []
    seen: set[str] = set()
    for source in sources:
        if isinstance(source, (str, os.PathLike)):
            path = os.path.abspath(os.fspath(source))
            if path not in seen:
                seen.add(path)
                out.append({"path": path, "sha256": _checksum(path)})
        elif "FourierSurface" not in seen:
            seen.add("FourierSurface")
            out.append({"path": "FourierSurface", "sha256": None})
    return out


def _version() -> str:
    from . import __version__

    return __version__


class ResultTable(Sequence[Result]):
    """Results of many surfaces, one entry per (source, s), in the order the
    surfaces were asked for.

    A surface that failed is an entry whose ``error`` says why and whose
    numbers are None. The table is a sequence of `quor.Result`: iterate,
    index, slice (a slice is a table again), ``len``.

    ``metadata`` says where the table comes from: quor's version, the
    inputs with the SHA-256 of their content, the command or call that
    made it. CSV files carry it as one leading ``#`` line (pandas:
    ``read_csv(path, comment="#")``; NumPy: ``genfromtxt(path,
    delimiter=",", names=True, skip_header=1, usecols=range(16))`` for the
    numbers, which come before the text columns), JSON files as the
    top-level object around the list of results.
    """

    def __init__(self, results: Iterable[Result] = (), metadata: Optional[dict[str, Any]] = None) -> None:
        self._results = list(results)
        self.metadata: dict[str, Any] = dict(metadata or {})

    @overload
    def __getitem__(self, index: int) -> Result: ...

    @overload
    def __getitem__(self, index: slice) -> "ResultTable": ...

    def __getitem__(self, index):
        if isinstance(index, slice):
            return ResultTable(self._results[index], self.metadata)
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
        """A short table for the terminal: s, rho, the helicity (M, N), f_t,
        lambda_LC, Lambda_A, Lambda_B, nu_star_crit, the coefficients not
        trusted (marks: f_t, LC lambda_LC, rem remainder, A Lambda_A, B
        Lambda_B, S Lambda_S, nu nu*_crit, dA d_A, dB d_B; the reasons are in
        ``Result.trusted``) and the error of each entry, with 7 significant
        digits (the CSV and JSON outputs keep every digit). ``str(table)``
        gives the same."""
        return format_table(self)

    __str__ = format

    @property
    def columns(self) -> tuple[str, ...]:
        """Names of the CSV columns (docs/coefficients.md)."""
        return COLUMNS

    @property
    def failed(self) -> list[Result]:
        """The entries whose surface failed."""
        return [r for r in self._results if r.error is not None]

    def column(self, name: str) -> list[Any]:
        """One column of every entry (None where a surface failed); `name`
        is a column name or, as in older files, a field of `quor.Result`
        (``helicity`` gives the (M, N) pairs)."""
        if name == "helicity":
            return [r.helicity for r in self._results]
        column = column_name(name)
        if column not in _COLUMN_KINDS:
            raise KeyError(f"{name!r} is not a column; columns are {', '.join(COLUMNS)}")
        return [cell(r, column) for r in self._results]

    def warnings(self) -> dict[str, list[Result]]:
        """Each distinct warning of the table with the entries that carry
        it, in the order they first appear (for showing each once)."""
        found: dict[str, list[Result]] = {}
        for r in self._results:
            for w in r.warnings:
                found.setdefault(w, []).append(r)
        return found

    def to_records(self) -> list[dict[str, Any]]:
        """One plain dict per entry with the `columns`; a missing number is
        None."""
        return [{name: cell(r, name) for name in COLUMNS} for r in self._results]

    def _header(self) -> dict[str, Any]:
        header = {"quor": self.metadata.get("quor", _version())}
        header.update({k: v for k, v in self.metadata.items() if k != "quor"})
        return header

    def to_csv(self, path: PathLike | None = None) -> str:
        """Writes the table as CSV: one leading ``#`` line with the metadata
        (quor's version, the command, each input and its SHA-256, separated
        by " | "), a line of column names, one row per entry (empty cells where a surface failed;
        floats written so that they read back to the same double). Returns
        the text; writes it to ``path`` too when one is given."""
        buffer = io.StringIO()
        parts = []
        for key, value in self._header().items():
            if key == "inputs":
                parts += [f"input: {entry.get('path')} sha256: {entry.get('sha256')}" for entry in value]
            else:
                parts.append(f"{key}: {value}")
        buffer.write("# " + _HEADER_SEPARATOR.join(p.replace("\n", " ") for p in parts) + "\n")
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(COLUMNS)
        for record in self.to_records():
            writer.writerow([_csv_text(record[name]) for name in COLUMNS])
        text = buffer.getvalue()
        if path is not None:
            Path(path).write_text(text, encoding="utf-8")
        return text

    def to_json(self, path: PathLike | None = None) -> str:
        """The table as one JSON object: the metadata (``quor``, ``inputs``,
        ``command``) and ``results``, every field of every entry under its
        column name (nested records as objects, non-finite numbers as null).
        Returns the text; writes it to ``path`` too when one is given."""
        document = {**self._header(), "results": [r.to_dict() for r in self._results]}
        text = json.dumps(document, indent=1) + "\n"
        if path is not None:
            Path(path).write_text(text, encoding="utf-8")
        return text

    @classmethod
    def read(cls, path: PathLike) -> "ResultTable":
        """Reads a table written by `to_csv` or `to_json` (JSON when the
        file's first character is ``{`` or ``[``, the list of older
        versions). Older column names (the fields of `quor.Result`, e.g.
        ``trapped_fraction``) are read too; columns that are neither are
        ignored; missing ones keep their defaults."""
        where = os.fspath(path)
        try:
            text = Path(path).read_text(encoding="utf-8")
        except UnicodeDecodeError:
            raise ValueError(f"{where}: not a CSV or JSON table of quor results (not text)") from None
        if text.lstrip().startswith(("[", "{")):
            try:
                document = json.loads(text)
            except json.JSONDecodeError as err:
                raise ValueError(f"{where}: not valid JSON ({err})") from None
            metadata: dict[str, Any] = {}
            if isinstance(document, dict):
                if not isinstance(document.get("results"), list):
                    raise ValueError(f"{where}: a JSON table holds its entries in 'results'")
                metadata = {k: v for k, v in document.items() if k != "results"}
                document = document["results"]
            if not all(isinstance(e, dict) for e in document):
                raise ValueError(f"{where}: a JSON table is a list of objects")
            return cls((_result_from_dict(e, where) for e in document), metadata)
        lines = text.splitlines(keepends=True)
        metadata = {}
        first = 0
        while first < len(lines) and lines[first].startswith("#"):
            for part in lines[first][1:].strip().split(_HEADER_SEPARATOR):
                key, _, value = part.partition(": ")
                if key == "input":
                    path_text, _, digest = value.rpartition(" sha256: ")
                    metadata.setdefault("inputs", []).append(
                        {"path": path_text, "sha256": None if digest in ("", "None") else digest})
                elif key:
                    metadata[key] = value
            first += 1
        rows = list(csv.reader(io.StringIO("".join(lines[first:]))))
        if not rows or "s" not in rows[0]:
            raise ValueError(f"{where}: not a CSV table of quor results (no header with an 's' column)")
        header = [column_name(name) for name in rows[0]]
        results = []
        for line, row in enumerate(rows[1:], start=first + 2):
            if not row:
                continue
            if len(row) != len(header):
                raise ValueError(f"{where}, line {line}: {len(row)} cells under {len(header)} column names")
            results.append(_row_result(dict(zip(header, row)), f"{where}, line {line}"))
        return cls(results, metadata)


def _row_result(row: dict[str, str], where: str) -> Result:
    """The `Result` of one CSV row (column name -> text)."""
    values: dict[str, Any] = {}
    settings: dict[str, Any] = {}
    for name, text_value in row.items():
        if name not in _COLUMN_KINDS or name == "rho":
            continue
        what, kind = _COLUMN_KINDS[name]
        if what == "helicity":
            if text_value != "":
                helicity = values.setdefault("helicity", [0, 0])
                helicity[name == "helicity_N"] = _from_csv_text(text_value, int, name, where)
        elif what == "warnings":
            values["warnings"] = text_value.split(" | ") if text_value else []
        elif what == "settings":
            if text_value != "":
                value = _from_csv_text(text_value, kind[0], name, where) if kind else text_value
                if name == "helicity_requested":
                    settings["helicity"] = "auto" if value == "auto" else list(_helicity_value(value))
                else:
                    settings[name] = value
        elif kind is not None:
            kind_type, optional = kind
            if text_value == "":
                if optional:
                    values[what] = None
                elif kind_type is str:
                    values[what] = ""
                # other fields that cannot be None keep their defaults
                continue
            values[what] = _from_csv_text(text_value, kind_type, name, where)
    if settings:
        values["settings"] = settings
    if "helicity" in values:
        values["helicity"] = tuple(values["helicity"])
    return Result(**values)


def is_number(value: Any) -> bool:
    """True for a finite float or int (not a bool)."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
