#pragma once
// A test VFS, registered as the default, that wraps the real one and "cuts the power" at a
// sync point, the way the engine's own crash tests do. Under the working folder it was armed
// in, it keeps what each file held at its last sync and each folder's entries at its last
// sync (FolderOnDisk): at the cut the unsynced writes are dropped or torn, and names made,
// renamed or removed since their folder's last sync are undone. The engine syncs a folder
// where its unix VFS would: at the first sync of a journal it made, and at a removal asked to
// sync it. The program's own syncs, renames and removals reach it through the C library's
// calls (power_cut_libc); each of the program's syncs is a sync point too. A sync can instead
// be reported as failed after it took effect (a COMMIT that fails after its commit point):
// the power stays on, and the run goes on to settle it. Or the process is killed there, or at
// any other step of the engine's (a write, a truncation, a removal): the files keep what was
// written. After a cut or a kill every further I/O on the folder fails; restore() writes the
// files as the disk would hold them. Syncs are not passed to the disk: the kept contents
// stand for what a power cut leaves.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/power_cut_disk.h"

namespace power_cut {

class Vfs {
 public:
  // Becomes the default VFS.
  Vfs();
  // The real VFS is the default again.
  ~Vfs();
  Vfs(const Vfs&) = delete;
  Vfs& operator=(const Vfs&) = delete;

  // Asked at each sync point, counted from 1, whether the power goes there, and how.
  using SyncPoint = std::function<std::optional<Cut>(int sync_point)>;

  // A new scenario in the working folder, whose files are all on the disk as they are: this
  // VFS is the default from now on. With every_step, each write, truncation and removal of
  // the engine's is asked about too, in the same count.
  void arm(SyncPoint ask, bool every_step = false);
  int syncs() const;
  bool cut() const;
  // Makes the real VFS the default until the next arm(), and writes the working folder's
  // files as the disk holds them after the cut into the folder.
  void restore(const std::filesystem::path& into);

  // The armed VFS, if any.
  static Vfs* armed();
  // The program's calls on a path under the working folder, after the real call succeeded
  // (or instead of it: nothing when it is to be made). Each returns the result to give.
  std::optional<int> program_sync(int fd);
  // Before the call: whether it is to fail, the power being off.
  bool program_call_fails(const char* path);
  void program_removed(const char* path);
  void program_renamed(const char* from, const char* to);

  // Called by the VFS methods.
  struct File;
  int on_open(const char* name, sqlite3_file* file, int flags, int* out_flags);
  int on_delete(const char* name, int sync_dir);
  int on_sync(File* file, int flags);
  // Counts a sync point; whether the power goes there, and then how.
  std::optional<Cut> sync_point();
  // Before a write, truncation or removal: whether the process is killed there.
  bool killed_at_step();
  bool failing() const;

  sqlite3_vfs* real() const { return real_; }

 private:
  // Whether the program's or the engine's calls on the folder are being watched: armed, and
  // not while a sync point's question runs (which copies folders about).
  bool watching() const { return armed_ && !asking_; }
  // The sync at a sync point took effect.
  static bool synced(std::optional<Cut> how) {
    return !how || (how != Cut::Drop && how != Cut::Tear);
  }

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  mutable std::mutex mutex_;
  FolderOnDisk disk_;
  std::set<std::string> folder_sync_due_;  // journals made and not synced yet
  std::atomic<bool> armed_ = false;
  std::atomic<bool> asking_ = false;
  SyncPoint ask_;
  int syncs_ = 0;
  bool every_step_ = false;
  Cut how_ = Cut::Drop;
  bool cut_ = false;
};

}  // namespace power_cut
