#include "records/file_aside.h"

#include <ctime>
#include <filesystem>

#include "common/disk_sync.h"

std::string moved_aside(const std::string& path, std::error_code& failed) {
  namespace fs = std::filesystem;
  const std::string stem = path + ".unreadable-" + std::to_string(std::time(nullptr));
  std::string aside = stem;
  std::error_code ignored;
  // Two set aside in one second keep both.
  for (int n = 2; fs::exists(fs::symlink_status(aside, ignored)); ++n)
    aside = stem + "-" + std::to_string(n);
  fs::rename(path, aside, failed);
  if (failed) return aside;
  // A journal goes with its file, or the file would read as another state.
  if (fs::exists(path + "-journal", ignored))
    fs::rename(path + "-journal", aside + "-journal", ignored);
  // The new name is on the disk only once the folder is.
  sync_folder_of(aside);
  return aside;
}
