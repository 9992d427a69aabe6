#include "site/forwarder/mark_keeper.h"

#include "common/diagnostics.h"

namespace {

// A crash sends again at most what was sent in this time, and the disk syncs once in it.
constexpr std::chrono::seconds kWriteInterval{5};

}  // namespace

// thread_ is the last member, so run starts with the others already built.
MarkKeeper::MarkKeeper(std::string database)
    : database_(std::move(database)), thread_([this] { run(); }) {}

MarkKeeper::~MarkKeeper() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void MarkKeeper::keep(const SentMark& mark) {
  const std::lock_guard lock(mutex_);
  unwritten_ = mark;
  changed_.notify_all();
  if (failure_) {
    const std::string failure = *failure_;
    failure_.reset();
    throw SiteProgressError(failure);
  }
}

void MarkKeeper::forget() {
  std::unique_lock lock(mutex_);
  unwritten_.reset();
  // A write under way could otherwise land after the caller's own and put the old mark back.
  changed_.wait(lock, [&] { return !writing_; });
}

void MarkKeeper::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || unwritten_; });
    if (!unwritten_) return;
    write(lock);
    if (stopping_) {
      if (failure_) {
        log_error(Subsystem::Site, "cannot use " + site_progress_path(database_) + ": " +
                                       *failure_ +
                                       "; the records after the last mark written "
                                       "are sent again, each once");
        return;
      }
      continue;
    }
    changed_.wait_for(lock, kWriteInterval, [&] { return stopping_; });
  }
}

void MarkKeeper::write(std::unique_lock<std::mutex>& lock) {
  const SentMark mark = *unwritten_;
  unwritten_.reset();
  writing_ = true;
  lock.unlock();
  std::optional<std::string> failure;
  try {
    mark_sent(database_, mark);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  lock.lock();
  writing_ = false;
  // A successful write also clears an earlier failure.
  failure_ = failure;
  changed_.notify_all();
}
