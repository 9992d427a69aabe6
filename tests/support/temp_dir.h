#pragma once
#include <filesystem>
#include <string>

// A fresh folder that becomes the working directory for the test's life, and is removed after.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Copies the station's pictures ("Logo1.ico", "fullF1.jpg") into the folder.
  void add_pictures() const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
