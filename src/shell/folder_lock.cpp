#include "shell/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/disk_sync.h"

namespace {

constexpr const char* kLockName = "station.lock";

// Closes the fd when it goes out of scope, unless kept.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Whether a live process holds the lock file: one that holds its flock. Nothing when that
// cannot be told (the file cannot be opened).
std::optional<bool> held_by_a_live_process() {
  const Fd probe(::open(kLockName, O_RDONLY | O_CLOEXEC));
  if (probe.fd < 0) return errno == ENOENT ? std::optional(false) : std::nullopt;
  if (::flock(probe.fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK ? std::optional(true) : std::nullopt;
}

// Why nothing can be written in the working folder, as an operator would act on it: a disk
// with no block or no file entry left is full.
std::string why_not_writable() {
  struct statvfs disk {};
  if (::statvfs(".", &disk) == 0 && (disk.f_bavail == 0 || disk.f_favail == 0))
    return "the disk is full";
  if (::access(".", W_OK) != 0) return std::strerror(errno);
  return {};
}

std::string unreadable_lock(const char* why) {
  return std::string("Cannot lock this folder for the station: ") + kLockName +
         " cannot be read (" + why + ").";
}

}  // namespace

FolderLock::FolderLock() : lock_(kLockName) {}

FolderLock::~FolderLock() { release(); }

// The lock just taken: its flock held (the file's own lock may hold it already, which is
// as good), and the file and its folder entry on the disk, so a power cut soon after a
// start cannot leave an empty lock behind.
void FolderLock::hold_taken_lock() {
  held_fd_ = ::open(kLockName, O_RDONLY | O_CLOEXEC);
  if (held_fd_ >= 0) {
    ::flock(held_fd_, LOCK_EX | LOCK_NB);
    ::fsync(held_fd_);
  }
  sync_folder_of(kLockName);
}

std::string FolderLock::take() {
  // Two stations starting at once take the folder's lock one after the other, so neither
  // sees the other's lock file before its flock is held.
  const Fd folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::flock(folder.fd, LOCK_EX);
  QLockFile& lock = lock_;
  // Never stale by age: only a lock whose process is gone is taken over.
  lock.setStaleLockTime(0);
  if (lock.tryLock(0)) {
    hold_taken_lock();
    return {};
  }
  if (lock.error() != QLockFile::LockFailedError) {
    const std::string why = why_not_writable();
    return std::string("Cannot lock this folder for the station: ") + kLockName +
           " cannot be written here" + (why.empty() ? "" : " (" + why + ")") + ".";
  }
  // A lock file that names a live process is that station's. One whose content cannot be
  // read (empty after a power cut, or garbage) is taken over when no process holds it.
  qint64 pid = 0;
  QString host, application;
  if (lock.getLockInfo(&pid, &host, &application)) return kAlreadyRunning;
  const std::optional<bool> held = held_by_a_live_process();
  if (!held) return unreadable_lock(std::strerror(errno));
  if (*held) return kAlreadyRunning;
  if (!lock.removeStaleLockFile() || !lock.tryLock(0)) return kAlreadyRunning;
  hold_taken_lock();
  return {};
}

void FolderLock::release() {
  lock_.unlock();
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = -1;
}
