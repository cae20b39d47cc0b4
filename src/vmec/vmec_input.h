// Reading a VMEC equilibrium from its netCDF output file ("wout" file).
//
// This is the only place where the wout format is known. The data land in
// the process-wide VMEC state (vmec_state.h), converted to the units the
// rest of the subsystem works in: R and Z in cm, the toroidal flux per
// radian in G cm^2 with its sign flipped, and lambda moved from VMEC's half
// radial grid to the full grid.
//
// Variables read: "lmns" (dimensions, data), "nfp", "Rmajor_p",
// "lasym__logical__", "phi", "xm", "xn", "iotaf", "rmnc", "zmns" and, for
// non-symmetric equilibria, "rmns", "zmnc", "lmnc". Every array must have the
// shape the dimensions of "lmns" imply; a file that disagrees ends the run
// with a message naming the variable.
//
// Every number that later sizes an array or indexes a table is checked as it
// is read, before any use: the dimensions of "lmns" (at most
// max_vmec_dimension each), "nfp" (at least 1) and every entry of "xm" and
// "xn" (a finite integer of magnitude at most max_vmec_mode_number). A file
// that fails ends the run with a line naming the variable, the file and the
// value.
#pragma once

#include <string>

#include "vmec/vmec_state.h"

namespace quor {

// Bounds of what a wout file may declare. Real equilibria have some
// hundreds of surfaces and modes and mode numbers in the tens to hundreds;
// the bounds leave room for any of them while keeping the sizes and table
// indices derived from them far inside 32-bit integers.
inline constexpr int max_vmec_dimension = 1 << 24;
inline constexpr double max_vmec_mode_number = 1.0e6;

// The file name the reader opens: netcdffile with trailing blanks removed, or
// "wout.nc" when that leaves nothing.
std::string vmec_file_name(const vmec_stuff_t& vmec);

// Opens the file, reads the sizes, "nfp" and "Rmajor_p", closes it and
// allocates the raw arrays. A file that cannot be opened prints three lines
// ("new_allocate_vmec_stuff: could not find VMEC NetCDF file", the netCDF
// message, the file name) and stops.
void new_allocate_vmec_stuff();

// Releases the raw arrays; does nothing when they are not allocated.
void new_deallocate_vmec_stuff();

// Fills the raw arrays and torflux from the file (opened a second time).
void vmecin();

}  // namespace quor
