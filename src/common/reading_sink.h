#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/record.h"

// What became of one new reading.
struct StoreOutcome {
  bool written = false;     // in the spool or the database already
  bool held = false;        // else kept in memory until it is written, when there was room
  std::int64_t ticket = 0;  // the ticket the writer's reports name it by
  std::string error;        // why the spool does not take readings now; empty while it does
  std::optional<std::int64_t> rowid;  // its rowid, when in the database already
};

// Where the reader puts each new reading: the spool, which the reader sees only as this.
class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  // Reader thread: the reading on its way to the spool; never waits for a disk.
  virtual StoreOutcome store(const Record& record) = 0;
  // The file it is written to, for the log.
  virtual std::string spool_file() const = 0;
};
