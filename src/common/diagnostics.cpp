#include "common/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace {

const char* name_of(Subsystem subsystem) {
  switch (subsystem) {
    case Subsystem::StartUp: return "start-up";
    case Subsystem::Link: return "link";
    case Subsystem::Store: return "store";
    case Subsystem::Export: break;
  }
  return "export";
}

const char* name_of(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: break;
  }
  return "error";
}

std::mutex output_mutex;

}  // namespace

void diagnostic(Level level, Subsystem subsystem, std::string_view text) {
  const std::lock_guard lock(output_mutex);
  std::printf("%s [%s] %.*s\n", name_of(level), name_of(subsystem), static_cast<int>(text.size()),
              text.data());
  std::fflush(stdout);
}
