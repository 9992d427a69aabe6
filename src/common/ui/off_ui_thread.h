#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <thread>
#include <utility>

// Runs work on the UI thread's event loop, from any thread, without waiting for it.
inline void post_to_ui_thread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Runs work on a thread of its own and hands its result to done on the UI thread while
// context still lives, so the UI thread never waits on a file another program holds. work
// must not touch a widget.
template <typename Result>
void run_off_ui_thread(QObject* context, std::function<Result()> work,
                       std::function<void(Result)> done) {
  std::thread([context = QPointer<QObject>(context), work = std::move(work),
               done = std::move(done)] {
    Result result = work();
    post_to_ui_thread([context, done, result = std::move(result)]() mutable {
      if (context) done(std::move(result));
    });
  }).detach();
}
