#pragma once
#include <stdexcept>

// A failure of the records store, carrying the engine's text.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
