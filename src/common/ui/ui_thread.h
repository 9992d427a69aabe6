#pragma once
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <source_location>

// Widgets, and the state only windows own, belong to the UI thread. Their accessors call this,
// so that debug and sanitizer builds stop at the first caller from any other thread; other
// builds pay nothing.
inline void ui_thread_only(std::source_location caller = std::source_location::current()) {
#if !defined(NDEBUG) || defined(STATION_THREAD_CHECKS)
  const QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    std::fprintf(stderr, "%s called off the UI thread\n", caller.function_name());
    std::abort();
  }
#else
  (void)caller;
#endif
}
