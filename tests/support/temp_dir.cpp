/*
 * Moves the process into a uniquely named temporary folder and, at the end, returns to the
 * previous one before deleting it with its contents.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "station-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::current_path(path_);
}

TempWorkDir::~TempWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void TempWorkDir::add_pictures() const {
  for (const char* name : {"Logo1.ico", "fullF1.jpg"})
    std::filesystem::copy_file(std::filesystem::path(STATION_ASSETS_DIR) / name, path_ / name,
                               std::filesystem::copy_options::overwrite_existing);
}
