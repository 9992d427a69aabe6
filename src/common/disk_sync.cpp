/*
 * Opens a path only to fsync it, and reports whether both steps worked.
 */
#include "common/disk_sync.h"

#include <fcntl.h>
#include <unistd.h>

bool sync_to_disk(const std::filesystem::path& path, bool folder) {
  // A bare file name has an empty parent_path, hence the ".".
  const int fd = ::open(path.empty() ? "." : path.c_str(),
                        (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool sync_folder_of(const std::filesystem::path& path) {
  return sync_to_disk(path.parent_path(), true);
}
