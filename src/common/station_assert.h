#pragma once
#include <cstdio>
#include <cstdlib>
#include <source_location>

// Debug and sanitizer builds check what the code relies on; the sanitizer build keeps NDEBUG
// (RelWithDebInfo), so plain assert would be compiled out there.
#if !defined(NDEBUG) || defined(STATION_THREAD_CHECKS)
#define STATION_CHECKED_BUILD 1
#endif

[[noreturn]] inline void station_assert_failed(const char* condition,
                                               std::source_location where) {
  std::fprintf(stderr, "%s:%u: %s: %s does not hold\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(), condition);
  std::abort();
}

// Checked builds stop at the first broken invariant, naming it; other builds do not evaluate
// the condition (sizeof keeps what it names used, so no build warns of an unused variable).
#ifdef STATION_CHECKED_BUILD
#define station_assert(condition)                                                     \
  ((condition) ? static_cast<void>(0)                                                 \
               : station_assert_failed(#condition, std::source_location::current()))
#else
#define station_assert(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
