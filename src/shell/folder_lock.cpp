#include "shell/folder_lock.h"

#include <QLockFile>

namespace {

QLockFile& folder_lock() {
  // Never destroyed: the process ends without unwinding, after unlock_working_folder.
  static QLockFile& lock = *new QLockFile("station.lock");
  return lock;
}

}  // namespace

std::string lock_working_folder() {
  // Never stale by age: only a lock whose process is gone is taken over.
  folder_lock().setStaleLockTime(0);
  if (folder_lock().tryLock(0)) return {};
  if (folder_lock().error() == QLockFile::LockFailedError) return kAlreadyRunning;
  return "Cannot lock this folder for the station: station.lock cannot be written here.";
}

void unlock_working_folder() { folder_lock().unlock(); }
