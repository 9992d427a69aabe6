/*
 * Puts its own fsync, rename, unlink and remove in front of the C library's. The last three first
 * ask the armed VFS whether the power is off for the path, then make the real call and report it
 * to the VFS only if it succeeded. fsync instead lets the VFS give the whole answer, and makes the
 * real call only when the VFS gives none.
 */
#include "support/power_cut_libc.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/power_cut_vfs.h"

namespace {

template <typename Call>
Call real_call(const char* name) {
  // RTLD_NEXT looks past this program's own definition; a plain lookup could find the wrapper
  // below, which would then call itself without end.
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

using Sync = int (*)(int);
using Rename = int (*)(const char*, const char*);
using Remove = int (*)(const char*);

Sync real_fsync() {
  static const Sync call = real_call<Sync>("fsync");
  return call;
}
Rename real_rename() {
  static const Rename call = real_call<Rename>("rename");
  return call;
}
Remove real_unlink() {
  static const Remove call = real_call<Remove>("unlink");
  return call;
}
Remove real_remove() {
  static const Remove call = real_call<Remove>("remove");
  return call;
}

// Removes through the C library's call, as the VFS sees it.
int removal(Remove real, const char* path) {
  power_cut::Vfs* const vfs = power_cut::Vfs::armed();
  if (vfs && vfs->program_call_fails(path)) {
    errno = EIO;
    return -1;
  }
  const int rc = real(path);
  if (rc == 0 && vfs) vfs->program_removed(path);
  return rc;
}

}  // namespace

namespace power_cut {

void watch_program_calls() {
  // Each call fills a function-local static, so a child forked later inherits the found pointers
  // and need not enter dlsym.
  real_fsync();
  real_rename();
  real_unlink();
  real_remove();
}

}  // namespace power_cut

extern "C" int fsync(int fd) {
  if (power_cut::Vfs* const vfs = power_cut::Vfs::armed())
    if (const std::optional<int> rc = vfs->program_sync(fd)) return *rc;
  return real_fsync()(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  power_cut::Vfs* const vfs = power_cut::Vfs::armed();
  if (vfs && (vfs->program_call_fails(from) || vfs->program_call_fails(to))) {
    errno = EIO;
    return -1;
  }
  const int rc = real_rename()(from, to);
  if (rc == 0 && vfs) vfs->program_renamed(from, to);
  return rc;
}

extern "C" int unlink(const char* path) noexcept { return removal(real_unlink(), path); }

extern "C" int remove(const char* path) noexcept { return removal(real_remove(), path); }
