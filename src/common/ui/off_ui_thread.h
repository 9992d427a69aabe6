#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_checks.h"

// Runs work on the UI thread's event loop, from any thread, without waiting for it.
inline void post_to_ui_thread(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The calls the UI thread hands to threads of their own, so that it never waits on a file
// another program holds. Owned by the station, which waits for the calls under way when it
// ends; UI thread only.
class OffUiThreadCalls {
 public:
  OffUiThreadCalls() = default;
  ~OffUiThreadCalls() { wait_for_all(); }
  OffUiThreadCalls(const OffUiThreadCalls&) = delete;
  OffUiThreadCalls& operator=(const OffUiThreadCalls&) = delete;

  // Runs work on a thread of its own and hands its result to done on the UI thread while
  // context still lives. work must not touch a widget.
  template <typename Result>
  void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
    ui_thread_only();
    forget_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([context = QPointer<QObject>(context), work = std::move(work),
                        done = std::move(done), finished] {
      Result result = work();
      post_to_ui_thread([context, done, result = std::move(result)]() mutable {
        if (context) done(std::move(result));
      });
      finished->store(true);
    });
    calls_.push_back({std::move(thread), std::move(finished)});
  }

  // Waits for every call under way.
  void wait_for_all() {
    ui_thread_only();
    for (Call& call : calls_) call.thread.join();
    calls_.clear();
  }

 private:
  struct Call {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void forget_finished() {
    std::erase_if(calls_, [](Call& call) {
      if (!call.finished->load()) return false;
      call.thread.join();
      return true;
    });
  }

  std::vector<Call> calls_;
};
