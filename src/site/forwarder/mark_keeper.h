#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "records/site_progress.h"

// Writes the forwarder's mark to the progress file from a thread of its own: the newest mark
// at most every few seconds, and the last one when it stops, so that a slow disk never holds
// up sending. The mark only counts what waits while the site cannot be reached: after a
// crash it names an earlier record, and the next comparison with the site finds the rest.
class MarkKeeper {
 public:
  explicit MarkKeeper(std::string database);
  ~MarkKeeper();  // writes the mark not written yet
  MarkKeeper(const MarkKeeper&) = delete;
  MarkKeeper& operator=(const MarkKeeper&) = delete;

  // Written soon. Throws, as SiteProgressError, what failed the last write; this mark is
  // written all the same.
  void keep(const SentMark& mark);
  // Forgets the mark not written yet, once a write under way is done: the caller is about to
  // write the file itself.
  void forget();

 private:
  void run();
  // Writes the newest mark; the lock is let go meanwhile.
  void write(std::unique_lock<std::mutex>& lock);

  std::string database_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<SentMark> unwritten_;
  bool writing_ = false;
  std::optional<std::string> failure_;
  bool stopping_ = false;
  std::thread thread_;
};
