#include "support/lock_holder.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

LockHolder::LockHolder(const std::string& database) {
  int ready[2], hold[2];
  if (pipe(ready) != 0) return;
  if (pipe(hold) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Of the parent's files only its own pipes: another holder's cue, inherited, would keep
    // that holder from ever hearing it.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1] && fd != hold[0]) close(fd);
    sqlite3* db = nullptr;
    const bool held = sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    const char told = held ? 1 : 0;
    [[maybe_unused]] const ssize_t written = write(ready[1], &told, 1);
    char ignored = 0;
    [[maybe_unused]] const ssize_t cue = read(hold[0], &ignored, 1);  // until the parent lets go
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::_Exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  hold_fd_ = hold[1];
  char told = 0;
  holding_ = pid_ > 0 && read(ready[0], &told, 1) == 1 && told == 1;
  close(ready[0]);
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (hold_fd_ >= 0) close(hold_fd_);
  hold_fd_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  holding_ = false;
}
