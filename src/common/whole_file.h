#pragma once
#include <stdexcept>
#include <string>

// A file that could not be read whole: what names the file, and the system's words for why.
class FileReadError : public std::runtime_error {
 public:
  FileReadError(std::string path, const std::string& reason)
      : std::runtime_error(reason), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file's bytes, all of them; throws FileReadError when it cannot be opened or read to its
// end, so an unreadable file is never taken for an empty or a shorter one.
std::string read_whole_file(const std::string& path);
