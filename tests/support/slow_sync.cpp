#include "support/slow_sync.h"

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace {

using Sync = int (*)(int);

std::atomic<std::int64_t> delay_ms{0};
std::atomic<std::uint64_t> syncs{0};

Sync real(const char* name) { return reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name)); }

int slowly(Sync call, int fd) {
  ++syncs;
  if (const std::int64_t ms = delay_ms; ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return call(fd);
}

}  // namespace

namespace slow_sync {

void set_delay(std::chrono::milliseconds delay) { delay_ms = delay.count(); }
std::uint64_t count() { return syncs; }

}  // namespace slow_sync

extern "C" int fsync(int fd) {
  static const Sync call = real("fsync");
  return slowly(call, fd);
}

extern "C" int fdatasync(int fd) {
  static const Sync call = real("fdatasync");
  return slowly(call, fd);
}
