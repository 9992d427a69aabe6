#pragma once

// Clang's thread-safety attributes: they state which mutex guards a field and the order in
// which mutexes are taken. GCC does not know them, so there they expand to nothing.
#if defined(__clang__)
#define STATION_GUARDED_BY(mutex) __attribute__((guarded_by(mutex)))
#define STATION_ACQUIRED_BEFORE(...) __attribute__((acquired_before(__VA_ARGS__)))
#else
#define STATION_GUARDED_BY(mutex)
#define STATION_ACQUIRED_BEFORE(...)
#endif
