#pragma once
#include <QLockFile>
#include <string>

inline constexpr const char* kAlreadyRunning = "The station is already running in this folder.";

// One station per working folder: the folder's lock file "station.lock", held from take()
// until release() or the end of this object.
class FolderLock {
 public:
  FolderLock();
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Returns why the lock could not be taken (kAlreadyRunning when another running station
  // holds it), or nothing. A lock left by a process that is gone is taken over, and so is
  // one whose content cannot be read (empty or garbage) when no live process holds it.
  std::string take();
  void release();

 private:
  void hold_taken_lock();

  QLockFile lock_;
  // An flock on the lock file while it is held: it tells a live holder from a lock file
  // whose content cannot be read. Close-on-exec, so a program the station starts never
  // keeps it.
  int held_fd_ = -1;
};
