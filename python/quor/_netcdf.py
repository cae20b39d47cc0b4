"""One lock for every read through the netCDF C library in this process.

The C library is not thread-safe, and netCDF4 releases the interpreter lock
around its calls: two threads opening files at once (the threads of a
parallel scan each checking their input) can corrupt its state and crash
the process. Every use of netCDF4 in the package holds this lock.

Also `missing_data(path)`: the check that a classic-format file holds all
the data its header declares, which the C library does not make, and
`check_complete(path)` / `open_dataset(path)`, which refuse such a file (and
one netCDF4 cannot open) with the one message for it.
"""
from __future__ import annotations

import os
import threading

LOCK = threading.RLock()


# --- completeness of classic-format files --------------------------------------
#
# For a file in one of the classic formats (CDF-1, CDF-2, CDF-5) the netCDF C
# library returns fill values (zeros) for data that lie beyond the end of the
# file, without an error: a truncated file would load and give wrong numbers.
# The header states where every variable's data begin, and their shapes give
# their length, so a short file is recognised before any value is used.

# Bytes per value of the classic formats' types (byte, char, short, int,
# float, double, then CDF-5's ubyte, ushort, uint, int64, uint64).
_TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 6: 8, 7: 1, 8: 2, 9: 4, 10: 8, 11: 8}


class _Unparsable(Exception):
    pass


class _HeaderReader:
    """Big-endian reads over the header of a classic-format file."""

    def __init__(self, f, file_size: int, version: int):
        self.f = f
        self.file_size = file_size
        self.count_bytes = 8 if version == 5 else 4   # counts, lengths, dimension ids, sizes
        self.offset_bytes = 4 if version == 1 else 8  # where a variable's data begin

    def integer(self, n: int) -> int:
        raw = self.f.read(n)
        if len(raw) != n:
            raise _Unparsable
        return int.from_bytes(raw, "big")

    def count(self) -> int:
        return self.integer(self.count_bytes)

    def padded(self, n: int) -> bytes:
        if n > self.file_size:
            raise _Unparsable
        raw = self.f.read(n)
        if len(raw) != n:
            raise _Unparsable
        self.f.seek(-n % 4, os.SEEK_CUR)
        return raw

    def name(self) -> str:
        return self.padded(self.count()).decode("utf-8", "replace")

    def attributes(self) -> None:
        self.integer(4)  # NC_ATTRIBUTE or ABSENT
        for _ in range(self.count()):
            self.name()
            size = _TYPE_SIZES.get(self.integer(4))
            if size is None:
                raise _Unparsable
            self.padded(self.count() * size)


def missing_data(path: str | os.PathLike) -> tuple[str, int, int] | None:
    """For a netCDF file of a classic format, the first variable (in file
    order) whose data reach beyond the end of the file, as (name, end of its
    data in bytes, file size); None when all data are present, for other
    formats (the HDF5 library refuses a short netCDF-4 file itself) and for a
    header this check cannot parse (the netCDF library judges that one)."""
    with open(path, "rb") as f:
        file_size = os.fstat(f.fileno()).st_size
        magic = f.read(4)
        if magic[:3] != b"CDF" or len(magic) != 4 or magic[3] not in (1, 2, 5):
            return None
        h = _HeaderReader(f, file_size, magic[3])
        try:
            numrecs = h.count()
            streaming = numrecs == (1 << 8 * h.count_bytes) - 1
            h.integer(4)  # NC_DIMENSION or ABSENT
            dims = []
            for _ in range(h.count()):
                h.name()
                dims.append(h.count())
            h.attributes()
            h.integer(4)  # NC_VARIABLE or ABSENT
            variables = []
            for _ in range(h.count()):
                name = h.name()
                ids = [h.count() for _ in range(h.count())]
                if any(i >= len(dims) for i in ids):
                    raise _Unparsable
                h.attributes()
                size = _TYPE_SIZES.get(h.integer(4))
                if size is None:
                    raise _Unparsable
                h.count()  # vsize: recomputed from the shape (it saturates for large variables)
                begin = h.integer(h.offset_bytes)
                record = bool(ids) and dims[ids[0]] == 0
                for i in ids[1:] if record else ids:
                    size *= dims[i]
                variables.append((begin, name, record, size))
        except _Unparsable:
            return None
    # A record holds one slab of every record variable, each padded to four
    # bytes, except when there is only one record variable.
    slabs = [size for _, _, record, size in variables if record]
    record_size = slabs[0] if len(slabs) == 1 else sum((s + 3) // 4 * 4 for s in slabs)
    for begin, name, record, size in sorted(variables):
        if record:
            if numrecs == 0 or streaming:
                continue
            end = begin + (numrecs - 1) * record_size + size
        else:
            end = begin + size
        if end > file_size:
            return name, end, file_size
    return None


def check_complete(path: str | os.PathLike) -> None:
    """Refuses a classic-format file whose data end beyond the file
    (`missing_data`), with FileFormatError naming the file and the
    variable."""
    from ._errors import FileFormatError

    missing = missing_data(path)
    if missing is not None:
        name, end, size = missing
        raise FileFormatError(f"{os.fspath(path)}: the netCDF file is truncated or corrupt: the data of "
                              f"variable {name!r} end at byte {end}, but the file has {size} bytes")


def open_dataset(path: str | os.PathLike):
    """The netCDF file at `path` opened with netCDF4 (hold `LOCK` while it is
    open), after `check_complete`. Raises FileFormatError naming the file."""
    import netCDF4

    from ._errors import FileFormatError

    check_complete(path)
    try:
        return netCDF4.Dataset(os.fspath(path), "r")
    except OSError as exc:
        raise FileFormatError(f"{os.fspath(path)}: cannot be read as netCDF ({exc})") from None
