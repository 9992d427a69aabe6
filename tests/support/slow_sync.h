#pragma once
// The C library's fsync and fdatasync, replaced in a test program that links this: each waits
// the delay set here first, as a slow or busy disk would, and is counted. Only the test that
// wants a slow disk links it.
#include <chrono>
#include <cstdint>

namespace slow_sync {

// Every sync from now on waits this long before it starts.
void set_delay(std::chrono::milliseconds delay);
// The syncs made so far, of every file.
std::uint64_t count();

}  // namespace slow_sync
