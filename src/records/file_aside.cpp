#include "records/file_aside.h"

#include <ctime>
#include <filesystem>

std::string moved_aside(const std::string& path, std::error_code& failed) {
  namespace fs = std::filesystem;
  const std::string aside = path + ".unreadable-" + std::to_string(std::time(nullptr));
  fs::rename(path, aside, failed);
  if (failed) return aside;
  // A journal goes with its file, or the file would read as another state.
  std::error_code ignored;
  if (fs::exists(path + "-journal", ignored))
    fs::rename(path + "-journal", aside + "-journal", ignored);
  return aside;
}
