"""The bootstrap current from kinetic profiles: <j.B>(s) and the enclosed
toroidal current, from quor's coefficients and Redl's tokamak formula.

Model (what `bootstrap` computes, and where it holds):

    <j.B> = -(g_eff / psi_a) [L31 dp/ds + L32 n_e e dT_e/ds + L34 alpha n_i e dT_i/ds]

(A T/m^2; p = e (n_e T_e + n_i T_i), n_i = n_e / Z_eff, T in eV), with the
coefficients L31, L32, L34 and alpha of Redl et al., Phys. Plasmas 28,
022502 (2021) and the collisionalities of Sauter et al., Phys. Plasmas 6,
2834 (1999). It is the tokamak formula written in toroidal flux, carried to
a stellarator by the geometric factor g = lambda_LC / (f_t dr/dA_theta) =
(M G + N I)/(M iota - N) of quor's collisionless coefficient: exact for a
tokamak, by the isomorphism for a quasi-symmetric field (iota -> iota - N),
and for any omnigenous field the collisionless limit of its geometry (for a
quasi-isodynamic field g = -I: no current without net toroidal current).
Redl's collisional corrections are those of the isomorphic tokamak; away from
quasi-symmetry they are an assumption.

Choices made (and what they cost):
- f_t is the flock's effective trapped fraction (not a tokamak fit);
  eps = (B_max - B_min)/(B_max + B_min) on the surface enters only the
  collisionalities.
- qR in the collisionalities is the connection length between the maxima
  that bound the flock's lines, R <phi_2 - phi_1>/(2 pi): R/|iota - N| on a
  quasi-symmetric surface, about R/N_fp on a quasi-isodynamic one.
- Offsets (``offsets=True``): g_eff = (lambda_LC + Lambda_A nu*^-1/2 +
  Lambda_B nu*^-1) / (f_t dr/dA_theta) at the electrons' thermal
  collisionality nu*_th = pi R nu_D(v_th) / v_th (nu_D the electrons'
  pitch-angle scattering frequency on electrons and ions at
  v_th = sqrt(2 T_e/m_e)). The finite-collisionality term Lambda_S nu*^1/2
  is left out of g_eff: Redl's L31 already carries the collisional
  reduction of which it is the leading term, and counting it twice would
  lower |<j.B>| twice. Where the offsets do not hold (nu*_th below
  nu*_crit or above 1, or the surface's trust flags say so) g_eff = g and
  ``offsets_valid`` is False. ``offsets=False`` gives g everywhere.
- psi_a = sign_sqrtg psi_tor_edge (for a VMEC file -phi(edge)/(2 pi)); the
  signs follow the equilibrium's own G, I and iota, as a drift-kinetic code
  reports them.
- Where the profiles vanish (allowed at s = 1 only) <j.B> = 0.
"""
from __future__ import annotations

import csv
import io
import json
import math
import os
import tempfile
from collections.abc import Sequence
from dataclasses import asdict, dataclass, fields
from pathlib import Path
from typing import Any, Optional, Union

import numpy as np

from . import _redl
from ._current import MU0, enclosed_current
from ._profiles import Profiles, ProfileValues
from ._results import Result, _plain
from ._table import ResultTable, format_number

__all__ = ["BootstrapRow", "BootstrapTable", "bootstrap", "bootstrap_coefficient", "is_bootstrap_table",
           "read_bootstrap_table", "thermal_nu_star"]

PathLike = Union[str, "os.PathLike[str]"]

# The coefficients whose trust decides whether the offsets hold.
_OFFSET_COEFFICIENTS = ("lambda_a", "lambda_b", "nu_star_crit")


def bootstrap_coefficient(result: Result, nu_star: Any) -> Any:
    """lambda_bB(nu*) = lambda_LC + Lambda_A nu*^-1/2 + Lambda_B nu*^-1 +
    Lambda_S nu*^1/2 of one surface; NaN where nu* < nu*_crit (there the
    expansion fails) or nu* is not positive. Array in, array out (a number
    for a number)."""
    if result.lambda_lc is None:
        raise ValueError(f"the surface s = {result.s} has no coefficients ({result.error})")
    nu = np.asarray(nu_star, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        value = (result.lambda_lc + _zero(result.lambda_a) / np.sqrt(nu) + _zero(result.lambda_b) / nu
                 + _zero(result.lambda_s) * np.sqrt(nu))
    crit = result.nu_star_crit if result.nu_star_crit is not None else 0.0
    value = np.where((nu > 0) & (nu >= crit), value, np.nan)
    return float(value) if np.ndim(value) == 0 else value


def _zero(value: Optional[float]) -> float:
    return 0.0 if value is None else float(value)


def thermal_nu_star(ne: Any, te: Any, zeff: Any, major_radius: float) -> Any:
    """The electrons' collisionality nu* = pi R nu_D(v_th) / v_th at their
    thermal speed v_th = sqrt(2 T_e/m_e), with nu_D the pitch-angle
    scattering frequency on electrons and ions (Z_eff) and ln Lambda_e of
    Sauter; n_e in m^-3, T_e in eV, R in m."""
    from scipy import constants  # where used: worker processes start without SciPy
    from scipy.special import erf

    te_j = np.asarray(te, dtype=float) * constants.e
    v_th = np.sqrt(2 * te_j / constants.m_e)
    log = _redl.coulomb_log_e(ne, te)
    nu_hat = ne * constants.e ** 4 * log / (4 * math.pi * constants.epsilon_0 ** 2 * constants.m_e ** 2 * v_th ** 3)
    chandrasekhar = (erf(1.0) - 2 / math.sqrt(math.pi) * math.exp(-1.0)) / 2
    nu_d = nu_hat * (zeff + erf(1.0) - chandrasekhar)
    return math.pi * major_radius * nu_d / v_th


@dataclass
class BootstrapRow:
    """The bootstrap current on one surface.

    Attributes:
        s: normalised toroidal flux.
        jdotb: <j.B>, in A T/m^2.
        current: I_tor(s), the toroidal current enclosed by the surface, in
            A, signed as VMEC's ctor (sign_sqrtg 2 pi I / mu0); None when it
            could not be integrated.
        g: the omnigenous geometric factor lambda_LC/(f_t dr/dA_theta) =
            (M G + N I)/(M iota - N), in T m.
        g_eff: the factor used in <j.B> (g with the offsets), in T m.
        trapped_fraction: f_t.
        epsilon: (B_max - B_min)/(B_max + B_min).
        connection_length: qR, in m.
        nu_star_e, nu_star_i: Sauter's collisionalities.
        nu_star_thermal: the electrons' pi R nu/v at their thermal speed.
        nu_star_crit: quor's nu*_crit.
        l31, l32, l34, alpha: Redl's coefficients.
        ne, te, ti, zeff: the profiles on the surface (m^-3, eV, eV).
        offsets_valid: whether the offset coefficients hold here (False where
            nu*_th < nu*_crit or nu*_th >= 1, or the surface's trust flags
            say they do not; with ``offsets=False`` the same test, for
            information).
        split_maxima: whether some line of the flock had more than two
            maxima (reported; one such line does not condemn the surface).
        error: None, or why the surface failed.
    """

    s: Optional[float]
    jdotb: Optional[float] = None
    current: Optional[float] = None
    g: Optional[float] = None
    g_eff: Optional[float] = None
    trapped_fraction: Optional[float] = None
    epsilon: Optional[float] = None
    connection_length: Optional[float] = None
    nu_star_e: Optional[float] = None
    nu_star_i: Optional[float] = None
    nu_star_thermal: Optional[float] = None
    nu_star_crit: Optional[float] = None
    l31: Optional[float] = None
    l32: Optional[float] = None
    l34: Optional[float] = None
    alpha: Optional[float] = None
    ne: Optional[float] = None
    te: Optional[float] = None
    ti: Optional[float] = None
    zeff: Optional[float] = None
    offsets_valid: Optional[bool] = None
    split_maxima: Optional[bool] = None
    error: Optional[str] = None


#: The columns of a bootstrap table's CSV, in order.
BOOTSTRAP_COLUMNS: tuple[str, ...] = tuple(f.name for f in fields(BootstrapRow))

_DISPLAY = [("s", "s"), ("jdotb", "<j.B> [A T/m2]"), ("current", "I_tor [A]"), ("g_eff", "g_eff [T m]"),
            ("trapped_fraction", "f_t"), ("nu_star_e", "nu_e*"), ("offsets_valid", "offsets ok")]


class BootstrapTable(Sequence[BootstrapRow]):
    """<j.B>(s) and the enclosed toroidal current of a profile: one
    `BootstrapRow` per surface, in the order asked for, with the `ResultTable`
    of quor's coefficients it was computed from.

    Attributes:
        rows: the surfaces.
        results: the coefficients of each surface.
        offsets: whether the offsets entered g_eff.
        total_current: the toroidal current enclosed by the outermost
            computed surface, in A (None if it could not be integrated).
        notes: what the table's reader must know (failed surfaces left out
            of the current, ...).
    """

    def __init__(self, rows: Sequence[BootstrapRow], results: ResultTable, offsets: bool,
                 total_current: Optional[float], notes: Sequence[str] = ()) -> None:
        self.rows = list(rows)
        self.results = results
        self.offsets = offsets
        self.total_current = total_current
        self.notes = list(notes)

    @classmethod
    def from_results(cls, results: Sequence[Result], profiles: Profiles, *, offsets: bool = True) -> "BootstrapTable":
        """The table of coefficients already computed (a `quor.scan` table of
        one equilibrium): the arithmetic of `quor.bootstrap` alone, e.g. for
        other profiles on the same scan."""
        return profile_from_results(results, profiles, offsets=offsets)

    def __getitem__(self, index):  # type: ignore[override]
        return self.rows[index]

    def __len__(self) -> int:
        return len(self.rows)

    def __repr__(self) -> str:
        total = "" if self.total_current is None else f", I_tor = {self.total_current:.6g} A"
        return f"<BootstrapTable of {len(self)} surfaces{total}>"

    @property
    def columns(self) -> tuple[str, ...]:
        """The fields of `BootstrapRow`, as CSV columns."""
        return BOOTSTRAP_COLUMNS

    def column(self, name: str) -> np.ndarray:
        """One field over the surfaces as a float array (NaN where missing;
        flags as 1.0/0.0)."""
        if name not in BOOTSTRAP_COLUMNS or name == "error":
            raise KeyError(f"{name!r} is not a numeric column; columns are {', '.join(BOOTSTRAP_COLUMNS)}")
        return np.array([np.nan if getattr(r, name) is None else float(getattr(r, name)) for r in self.rows])

    def to_records(self) -> list[dict[str, Any]]:
        """One plain dict per surface."""
        return [_plain(asdict(r)) for r in self.rows]

    def format(self) -> str:
        """A short table for the terminal (7 significant digits)."""
        cells = [[label for _, label in _DISPLAY] + ["error"]]
        for r in self.rows:
            cells.append([format_number(getattr(r, name), 7) if name != "s" else f"{r.s:.6g}"
                          for name, _ in _DISPLAY] + [r.error or ""])
        widths = [max(len(row[i]) for row in cells) for i in range(len(_DISPLAY))]
        out = ["  ".join(f"{c:>{w}}" for c, w in zip(row, widths)) + ("  " + row[-1] if row[-1] else "")
               for row in cells]
        if self.total_current is not None:
            out.append(f"total toroidal current: {self.total_current:.7g} A")
        return "\n".join(line.rstrip() for line in out + self.notes)

    __str__ = format

    def to_csv(self, path: Optional[PathLike] = None) -> str:
        """The rows as CSV (header of `columns`; empty cells where missing;
        floats that read back to the same double). Returns the text; with
        ``path``, writes it there too (whole or not at all)."""
        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(BOOTSTRAP_COLUMNS)
        for record in self.to_records():
            writer.writerow(["" if record[c] is None else repr(record[c]) if isinstance(record[c], float)
                             else str(record[c]) for c in BOOTSTRAP_COLUMNS])
        return _write(buffer.getvalue(), path)

    def to_json(self, path: Optional[PathLike] = None) -> str:
        """The table as JSON: the rows, the total current (A), whether the
        offsets were used, the notes, and the coefficients of every surface.
        Returns the text; with ``path``, writes it there too (whole or not
        at all)."""
        data = {"offsets": self.offsets, "total_current": _plain(self.total_current), "notes": self.notes,
                "rows": self.to_records(), "results": [r.to_dict() for r in self.results]}
        return _write(json.dumps(data, indent=1) + "\n", path)

    def vmec_current(self) -> dict[str, Any]:
        """The current profile as VMEC's input namelist takes it: the enclosed
        toroidal current I_tor(s) as a cubic spline (``pcurr_type =
        'cubic_spline_i'``, knots ``ac_aux_s`` with I_tor = 0 on the axis,
        values ``ac_aux_f`` in A) and its total ``curtor`` in A. VMEC scales
        the profile to curtor; beyond the outermost surface the spline's end
        holds, so give surfaces up to s = 1 for the whole current."""
        s = [0.0] + [r.s for r in self.rows if r.current is not None]
        f = [0.0] + [r.current for r in self.rows if r.current is not None]
        if len(s) < 2 or self.total_current is None:
            raise ValueError("no enclosed current to write: it needs at least two computed surfaces")
        return {"pcurr_type": "cubic_spline_i", "ac_aux_s": s, "ac_aux_f": f, "curtor": self.total_current}

    def vmec_namelist(self) -> str:
        """`vmec_current` as lines for VMEC's &INDATA namelist."""
        v = self.vmec_current()
        join = lambda values: ", ".join(repr(float(x)) for x in values)
        return (f"  PCURR_TYPE = '{v['pcurr_type']}'\n  AC_AUX_S = {join(v['ac_aux_s'])}\n"
                f"  AC_AUX_F = {join(v['ac_aux_f'])}\n  CURTOR = {v['curtor']!r}\n")


_FLAGS = ("offsets_valid", "split_maxima")


def _row_from_texts(values: dict[str, Any], where: str) -> BootstrapRow:
    out: dict[str, Any] = {}
    for name in BOOTSTRAP_COLUMNS:
        text = values.get(name)
        if text is None or text == "":
            out[name] = None
        elif name == "error":
            out[name] = str(text)
        elif name in _FLAGS:
            if str(text) not in ("True", "False", "true", "false"):
                raise ValueError(f"{where}: column {name!r} holds {text!r}, not True or False")
            out[name] = str(text).lower() == "true"
        else:
            try:
                out[name] = float(text)
            except (TypeError, ValueError):
                raise ValueError(f"{where}: column {name!r} holds {text!r}, not a number") from None
    return BootstrapRow(**out)


def is_bootstrap_table(path: PathLike) -> bool:
    """Whether a CSV or JSON file is a bootstrap table (by its header or
    its keys)."""
    try:
        with open(path, encoding="utf-8") as f:
            head = f.read(4096)
    except (OSError, UnicodeDecodeError):
        return False
    stripped = head.lstrip()
    if stripped.startswith("{"):
        return '"rows"' in head and '"total_current"' in head
    return stripped.split("\n", 1)[0].split(",")[:3] == ["s", "jdotb", "current"]


def read_bootstrap_table(path: PathLike) -> BootstrapTable:
    """Reads a table written by `BootstrapTable.to_csv` or `to_json` (the
    JSON file keeps the coefficients of every surface; from CSV the
    `results` are empty and the total is the outermost surface's current)."""
    where = os.fspath(path)
    text = Path(path).read_text(encoding="utf-8")
    if text.lstrip().startswith("{"):
        try:
            data = json.loads(text)
        except json.JSONDecodeError as err:
            raise ValueError(f"{where}: not valid JSON ({err})") from None
        entries = data.get("rows") if isinstance(data, dict) else None
        if not isinstance(entries, list) or not all(isinstance(r, dict) for r in entries):
            raise ValueError(f"{where}: not a bootstrap table (no list of rows)")
        rows = [_row_from_texts(r, where) for r in entries]
        if not isinstance(data.get("results", []), list) or not all(
                isinstance(r, dict) for r in data.get("results", [])):
            raise ValueError(f"{where}: not a bootstrap table (its results are not a list of objects)")
        total = data.get("total_current")
        if total is not None and (isinstance(total, bool) or not isinstance(total, (int, float))):
            raise ValueError(f"{where}: total_current holds {total!r}, not a number")
        from ._table import _result_from_dict

        results = ResultTable(_result_from_dict(r, where) for r in data.get("results", []))
        notes = data.get("notes", [])
        return BootstrapTable(rows, results, bool(data.get("offsets", True)), None if total is None else float(total),
                              [str(n) for n in notes] if isinstance(notes, list) else [])
    lines = [line for line in csv.reader(io.StringIO(text)) if line]
    if not lines or lines[0][:1] != ["s"] or "jdotb" not in lines[0]:
        raise ValueError(f"{where}: not a CSV bootstrap table (no header starting s, jdotb)")
    rows = [_row_from_texts(dict(zip(lines[0], line)), f"{where}, line {i}") for i, line in enumerate(lines[1:], 2)]
    currents = [r for r in rows if r.current is not None and r.s is not None]
    total = max(currents, key=lambda r: r.s).current if currents else None
    return BootstrapTable(rows, ResultTable(), True, total)


def _write(text: str, path: Optional[PathLike]) -> str:
    """Writes text to path through a temporary file in the same folder, so
    that the file is whole or absent."""
    if path is not None:
        target = Path(path)
        fd, tmp = tempfile.mkstemp(dir=target.parent if str(target.parent) else ".", prefix=f".{target.name}.")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.replace(tmp, target)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
    return text


def _trust_allows_offsets(result: Result) -> bool:
    """Whether the surface's grading lets the offsets stand: the trust of
    Lambda_A, Lambda_B and nu*_crit (`Result.trusted`), or, for a result
    without grades (read from an older file), no failed plausibility check
    (a split line alone does not condemn a surface)."""
    if result.trusted:
        return all(result.trusted[name].ok for name in _OFFSET_COEFFICIENTS if name in result.trusted)
    return not result.failed_checks


def _surface_row(result: Result, v: ProfileValues, i: int, offsets: bool) -> BootstrapRow:
    s = result.s
    if result.error is not None or result.lambda_lc is None:
        return BootstrapRow(s=s, error=result.error or "no coefficients")
    ne, te, ti, z = (float(a[i]) for a in (v.ne, v.te, v.ti, v.zeff))
    dne, dte, dti, dz = (float(a[i]) for a in (v.dne, v.dte, v.dti, v.dzeff))
    f_t, dr = result.trapped_fraction, result.dr_datheta
    g = result.lambda_lc / (f_t * dr)
    psi_a = result.sign_sqrtg * result.psi_tor_edge
    eps = (result.b_max - result.b_min) / (result.b_max + result.b_min)
    q_r = result.connection_length
    row = BootstrapRow(s=s, g=g, trapped_fraction=f_t, epsilon=eps, connection_length=q_r,
                       nu_star_crit=result.nu_star_crit, ne=ne, te=te, ti=ti, zeff=z,
                       split_maxima=result.split_maxima)
    ni = ne / z
    dni = dne / z - ne * dz / z ** 2
    if ne <= 0 or te <= 0 or ti <= 0:
        # the plasma vanishes (the edge): no current
        row.jdotb, row.g_eff, row.offsets_valid = 0.0, g, False
        row.nu_star_e = row.nu_star_i = row.nu_star_thermal = math.inf
        return row
    nu_e = float(_redl.nu_star_e(ne, te, z, q_r, eps))
    nu_i = float(_redl.nu_star_i(ni, ti, z, q_r, eps))
    nu_th = float(thermal_nu_star(ne, te, z, result.major_radius))
    l31, l32, l34 = (float(f(f_t, nu_e, z)) for f in (_redl.l31, _redl.l32, _redl.l34))
    alpha = float(_redl.alpha(f_t, nu_i, z))
    crit = result.nu_star_crit if result.nu_star_crit is not None else 0.0
    valid = bool(crit <= nu_th < 1.0 and _trust_allows_offsets(result))
    g_eff = g
    if offsets and valid:
        lam = result.lambda_lc + _zero(result.lambda_a) / math.sqrt(nu_th) + _zero(result.lambda_b) / nu_th
        g_eff = lam / (f_t * dr)
    from scipy import constants

    e = constants.e
    dp = e * (dne * te + ne * dte + dni * ti + ni * dti)
    bracket = l31 * dp + l32 * ne * e * dte + l34 * alpha * ni * e * dti
    row.jdotb = -(g_eff / psi_a) * bracket
    row.g_eff, row.nu_star_e, row.nu_star_i, row.nu_star_thermal = g_eff, nu_e, nu_i, nu_th
    row.l31, row.l32, row.l34, row.alpha, row.offsets_valid = l31, l32, l34, alpha, valid
    return row


def profile_from_results(results: Sequence[Result], profiles: Profiles, *, offsets: bool = True) -> BootstrapTable:
    """The bootstrap table of coefficients already computed (a `scan`'s
    `ResultTable`, or any list of `Result` of one equilibrium): arithmetic
    only, no computation of coefficients."""
    results = ResultTable(results)
    s = [r.s for r in results]
    if any(x is None for x in s):
        raise ValueError("every result needs its surface s to take the profiles there")
    v = profiles.evaluate(s)
    rows = [_surface_row(r, v, i, offsets) for i, r in enumerate(results)]
    notes: list[str] = []
    total = _integrate_current(rows, results, notes)
    return BootstrapTable(rows, results, offsets, total, notes)


def _integrate_current(rows: list[BootstrapRow], results: ResultTable, notes: list[str]) -> Optional[float]:
    good = sorted((i for i, r in enumerate(rows) if r.jdotb is not None), key=lambda i: rows[i].s)
    failed = len(rows) - len(good)
    if failed:
        notes.append(f"{failed} surface(s) failed: the enclosed current is integrated over the others")
    unique = [i for k, i in enumerate(good) if k == 0 or rows[i].s > rows[good[k - 1]].s]
    if len(unique) < 2:
        notes.append("the enclosed current needs at least two computed surfaces")
        return None
    res = [results[i] for i in unique]
    psi_a = res[0].sign_sqrtg * res[0].psi_tor_edge
    cov = enclosed_current([rows[i].s for i in unique], [rows[i].jdotb for i in unique],
                           [r.b_phi_covariant for r in res], [r.iota for r in res],
                           [r.surface_averages.b_squared for r in res], psi_a)
    # toroidal current along phi, signed as VMEC's ctor: sign_sqrtg 2 pi I / mu0
    for i, value in zip(unique, cov):
        rows[i].current = float(res[0].sign_sqrtg * 2 * math.pi * value / MU0)
    for i in good:  # repeated surfaces take the value of their first copy
        if rows[i].current is None:
            rows[i].current = next(rows[j].current for j in unique if rows[j].s == rows[i].s)
    return rows[unique[-1]].current


def bootstrap(source: Any, profiles: Profiles, s: Any, *, offsets: bool = True, jobs: int = 1, client: Any = None,
              progress: bool = True, **compute_options: Any) -> BootstrapTable:
    """<j.B>(s) and the enclosed toroidal current I_tor(s) of an equilibrium
    with kinetic profiles.

    Runs `quor.scan` (same workers, Dask and error rows) and combines each
    surface's coefficients with the profiles; no further pass over the
    flock. The model, its validity and the choices made are those of this
    module (`quor._bootstrap`), summarised:

    - <j.B> = -(g_eff/psi_a)[L31 dp/ds + L32 n_e e dT_e/ds + L34 alpha n_i
      e dT_i/ds] in A T/m^2: Redl et al. (2021)'s tokamak formula with
      Sauter's collisionalities, written in toroidal flux, with quor's
      geometric factor g = lambda_LC/(f_t dr/dA_theta) = (M G + N I)/(M iota
      - N) and f_t. Exact geometry for tokamaks and quasi-symmetric fields
      (where Redl's formula agrees with drift-kinetic calculations to a few
      per cent); for other omnigenous fields it is the collisionless
      geometric factor with tokamak-like collisional corrections, an
      assumption.
    - qR: the connection length between the bounding maxima of the flock's
      lines (R/|iota - N| when quasi-symmetric); eps = (B_max - B_min)/(B_max
      + B_min).
    - offsets: g_eff adds Lambda_A nu*^-1/2 + Lambda_B nu*^-1 at the
      electrons' thermal collisionality nu*_th, where nu*_crit <= nu*_th < 1
      and the surface's coefficients are trusted; elsewhere g_eff = g and
      ``offsets_valid`` is False. Lambda_S is left out (Redl's L31 already
      holds the collisional reduction).
    - I_tor from the identity mu0 <j.B> = (G dI/dpsi - I dG/dpsi) <B^2> /
      (G + iota I) at the equilibrium's G(s), with I = 0 on the axis,
      integrated in sqrt(s) over cubic splines through the surfaces given
      (see `quor._current.enclosed_current`): a coarse grid costs the
      splines' interpolation error, and the current beyond the outermost
      surface is not counted.

    Args:
        source: a VMEC wout, boozmn or .bc file, as for `quor.scan`.
        profiles: `quor.Profiles` (n in m^-3, T in eV); checked on every
            surface before anything is computed.
        s: the surfaces, as for `quor.scan` (e.g. ``"0.025:0.975:39"``).
        offsets: include the offset coefficients (default True); False gives
            the omnigenous value (g alone).
        jobs, client, progress, **compute_options: as for `quor.scan`.

    Returns:
        `BootstrapTable` (to_csv, to_json, vmec_current).

    Raises:
        ValueError: bad profiles (naming the profile and the s) or surfaces,
            before any computation; and what `quor.scan` raises.
    """
    from ._scan import scan, surfaces_of

    if not isinstance(profiles, Profiles):
        raise TypeError(f"profiles must be quor.Profiles, not {type(profiles).__name__}")
    pairs = surfaces_of(source, s)
    if any(p[1] is None for p in pairs):
        raise ValueError("bootstrap: every surface needs its s (a FourierSurface its s field, or pass s) "
                         "to take the profiles there")
    profiles.evaluate([p[1] for p in pairs])  # refuse bad profiles before computing
    results = scan(source, [p[1] for p in pairs], jobs=jobs, client=client, progress=progress, **compute_options)
    return profile_from_results(results, profiles, offsets=offsets)
