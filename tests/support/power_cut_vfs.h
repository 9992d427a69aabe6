#pragma once
// A test VFS, registered as the default, that wraps the real one and "cuts the power" at a
// sync point, the way the engine's own crash tests do. It keeps what each file held
// at its last sync (a sync of the file, or a removal that syncs its folder); at the cut the
// unsynced writes are dropped or torn. A sync can instead be reported as failed after it
// took effect (a COMMIT that fails after its commit point): the power stays on, and the run
// goes on to settle it. Or the process is killed there, or at any other step (a write, a
// truncation, a removal): the files keep what was written. After a cut or a kill every
// further I/O fails; restore() writes each file as the disk would hold it. Syncs are not
// passed to the disk: the kept contents stand for what a power cut leaves.

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace power_cut {

enum class Cut {
  Drop,         // the sync does not happen; unsynced writes are lost
  Tear,         // the sync does not happen; unsynced writes land on every other sector
  AfterCommit,  // the sync happens, then reports an I/O error; the power stays on
  Kill,         // the process ends here; what it wrote stays, synced or not
};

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

  // A new scenario: this VFS is the default from now on. With every_step, each write,
  // truncation and removal is asked about too, in the same count.
  void arm(SyncPoint ask, bool every_step = false);
  int syncs() const;
  bool cut() const;
  // Makes the real VFS the default until the next arm(), and writes each file the scenario
  // touched, as the disk holds it after the cut, under its own name into the folder.
  void restore(const std::filesystem::path& into);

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
  static std::optional<std::string> content_of(const std::string& path);

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> synced_;  // nothing: gone for good
  std::set<std::string> touched_;
  SyncPoint ask_;
  int syncs_ = 0;
  bool every_step_ = false;
  Cut how_ = Cut::Drop;
  bool cut_ = false;
};

}  // namespace power_cut
