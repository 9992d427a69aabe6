#pragma once
#include <chrono>
#include <cstdint>

// Tells threads that wait on the records file that something was committed to it, so they
// sleep without polling the file. A count of changes stands in for the event itself: a
// waiter remembers the count it saw and wakes once it moves on.

// Called after every committed insert or update.
void notify_records_changed();
std::uint64_t records_change_count();
// Returns once the count differs from seen, or after timeout; true when it moved on.
bool wait_for_records_change(std::uint64_t seen, std::chrono::milliseconds timeout);
