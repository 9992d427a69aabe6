#pragma once
#include <stdexcept>
#include <string>

// A failure of the records store, carrying the engine's text and its primary result code
// (0 when the engine gave none).
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what, int code = 0)
      : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  // Another connection held the file's lock for longer than the wait.
  bool busy() const;

 private:
  int code_;
};
