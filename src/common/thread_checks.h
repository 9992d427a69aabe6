#pragma once
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "common/station_assert.h"

// Widgets, the state only windows own, and the reader's and the shutdown's steps belong to
// the UI thread. Those functions call this, so that debug and sanitizer builds stop at the
// first caller from any other thread; other builds pay nothing. Qt Core only, so any floor
// with Qt may call it.
inline void ui_thread_only(std::source_location caller = std::source_location::current()) {
#ifdef STATION_CHECKED_BUILD
  const QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    std::fprintf(stderr, "%s called off the UI thread\n", caller.function_name());
    std::abort();
  }
#else
  (void)caller;
#endif
}
