"""One lock for every read through the netCDF C library in this process.

The C library is not thread-safe, and netCDF4 releases the interpreter lock
around its calls: two threads opening files at once (the threads of a
parallel scan each checking their input) can corrupt its state and crash
the process. Every use of netCDF4 in the package holds this lock.
"""
import threading

LOCK = threading.RLock()
