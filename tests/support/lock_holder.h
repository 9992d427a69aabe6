#pragma once
#include <sys/types.h>

#include <string>

// Another program holding a database file's lock (BEGIN EXCLUSIVE) until release() or the end
// of this object: a child process, so the lock is a real file lock between processes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& database);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the child got the lock.
  bool holding() const { return holding_; }
  // The child lets go and ends.
  void release();

 private:
  pid_t pid_ = -1;
  int hold_fd_ = -1;  // closed by release(): the child's cue
  bool holding_ = false;
};
