#pragma once
#include <cstdio>
#include <cstdlib>

// Debug and sanitizer builds check what the code relies on; the sanitizer build keeps NDEBUG
// (RelWithDebInfo), so plain assert would be compiled out there.
#if !defined(NDEBUG) || defined(STATION_THREAD_CHECKS)
#define STATION_CHECKED_BUILD 1
#endif

[[noreturn]] inline void station_assert_failed(const char* condition, const char* file, int line,
                                               const char* function) {
  std::fprintf(stderr, "%s:%d: %s: %s does not hold\n", file, line, function, condition);
  std::abort();
}

// Checked builds stop at the first broken invariant, naming it; other builds do not evaluate
// the condition (sizeof keeps what it names used, so no build warns of an unused variable).
// __func__ rather than std::source_location, which the fuzz target's Clang lacks.
#ifdef STATION_CHECKED_BUILD
#define station_assert(condition)     \
  ((condition) ? static_cast<void>(0) \
               : station_assert_failed(#condition, __FILE__, __LINE__, __func__))
#else
#define station_assert(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
