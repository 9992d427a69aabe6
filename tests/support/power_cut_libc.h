#pragma once
// The C library's fsync, rename, unlink and remove, replaced in a test program that links the
// power-cut VFS: the program's own syncs, renames and removals under the armed VFS's folder
// reach it (as do those of the libraries it calls: Qt, the C++ library). Anything else, or
// with no VFS armed, goes straight to the C library.

namespace power_cut {

// Finds the C library's own calls, before any run forks.
void watch_program_calls();

}  // namespace power_cut
