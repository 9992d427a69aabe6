#pragma once
#include <cstdint>
#include <string>

#include "common/record.h"

// What became of one new reading.
struct StoreOutcome {
  bool spooled = false;
  bool held = false;        // else kept in memory, when there was room
  std::int64_t ticket = 0;  // its spool id when spooled, a held ticket when held
  std::string error;        // why it is not in the spool
};

// Where the reader puts each new reading: the spool, which the reader sees only as this.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  // Reader thread: the reading in the spool.
  virtual StoreOutcome store(const Record& record) = 0;
  // The file it is written to, for the log.
  virtual std::string spool_file() const = 0;
};
