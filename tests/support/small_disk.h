#pragma once
// A tmpfs of a given size mounted on a folder for the object's life: a disk that fills up.
// Mounting needs root; error() says why it could not be mounted.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      error_ = std::string("mounting a tmpfs is not permitted here: ") + strerror(errno);
  }
  ~SmallDisk() {
    if (error_.empty() && umount2(folder_.c_str(), 0) != 0) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& error() const { return error_; }
  // Fills the disk to its last byte with a file of that name.
  void fill(const std::filesystem::path& file) const {
    std::ofstream filler(file, std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    std::ofstream tail(file.string() + ".tail", std::ios::binary);
    while (tail.put('x') && tail.flush()) {
    }
  }
  long free_bytes() const {
    struct statvfs s {};
    statvfs(folder_.c_str(), &s);
    return static_cast<long>(s.f_bavail * s.f_frsize);
  }

 private:
  std::filesystem::path folder_;
  std::string error_;
};

// The working folder for the object's life.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};
