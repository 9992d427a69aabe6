#include "support/power_cut_vfs.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/power_cut_libc.h"

namespace power_cut {

namespace {

// SQLite hands the file functions no more than a file pointer, so they find the Vfs here; it must
// outlive every file opened through it.
Vfs* the_vfs = nullptr;

// The engine's unix VFS syncs the folder of a journal it opened to create (whether or not it
// was there) at the journal's first sync.
bool folder_synced_with(int flags) {
  return (flags & SQLITE_OPEN_CREATE) &&
         (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
}

std::string folder_of(const std::string& file) {
  return std::filesystem::path(file).parent_path().string();
}

}  // namespace

// base must stay the first member: SQLite's pointer to it is cast to File and back.
struct Vfs::File {
  sqlite3_file base;
  sqlite3_file* real;  // follows this struct
  std::string path;    // empty for the engine's nameless temporary files
};

namespace {

using File = Vfs::File;

File* as_file(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return as_file(file)->real->pMethods; }

// Passed on even after a cut, so descriptors are let go. The path was built by placement new in
// on_open and SQLite frees the memory as raw bytes, so its destructor has to be run by hand.
int file_close(sqlite3_file* file) {
  File* f = as_file(file);
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->path.~basic_string();
  return rc;
}

int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  if (the_vfs->failing()) return SQLITE_IOERR_READ;
  return real_methods(file)->xRead(as_file(file)->real, out, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // failing() is asked first, so that steps after the cut are refused without being counted or
  // asked about. The same order holds in file_truncate and on_delete.
  if (the_vfs->failing() || the_vfs->killed_at_step()) return SQLITE_IOERR_WRITE;
  return real_methods(file)->xWrite(as_file(file)->real, data, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (the_vfs->failing() || the_vfs->killed_at_step()) return SQLITE_IOERR_TRUNCATE;
  return real_methods(file)->xTruncate(as_file(file)->real, size);
}

int file_sync(sqlite3_file* file, int flags) { return the_vfs->on_sync(as_file(file), flags); }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (the_vfs->failing()) return SQLITE_IOERR_FSTAT;
  return real_methods(file)->xFileSize(as_file(file)->real, size);
}

int file_lock(sqlite3_file* file, int level) {
  if (the_vfs->failing()) return SQLITE_IOERR_LOCK;
  return real_methods(file)->xLock(as_file(file)->real, level);
}

// Always passed on, so a connection that ends after the cut lets its locks go.
int file_unlock(sqlite3_file* file, int level) {
  return real_methods(file)->xUnlock(as_file(file)->real, level);
}

int file_check_reserved(sqlite3_file* file, int* out) {
  if (the_vfs->failing()) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  return real_methods(file)->xCheckReservedLock(as_file(file)->real, out);
}

int file_control(sqlite3_file* file, int op, void* arg) {
  return real_methods(file)->xFileControl(as_file(file)->real, op, arg);
}

int file_sector_size(sqlite3_file* file) {
  return real_methods(file)->xSectorSize(as_file(file)->real);
}

int file_characteristics(sqlite3_file* file) {
  return real_methods(file)->xDeviceCharacteristics(as_file(file)->real);
}

// WAL's shared memory is passed on: it is no file the disk keeps.
int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real_methods(file)->xShmMap(as_file(file)->real, region, size, extend, out);
}

int shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_methods(file)->xShmLock(as_file(file)->real, offset, n, flags);
}

void shm_barrier(sqlite3_file* file) { real_methods(file)->xShmBarrier(as_file(file)->real); }

int shm_unmap(sqlite3_file* file, int remove) {
  return real_methods(file)->xShmUnmap(as_file(file)->real, remove);
}

// Version 2: shared memory (for WAL) but no memory mapping, so every write goes through
// file_write.
const sqlite3_io_methods kMethods = {2,
                                     file_close,
                                     file_read,
                                     file_write,
                                     file_truncate,
                                     file_sync,
                                     file_size,
                                     file_lock,
                                     file_unlock,
                                     file_check_reserved,
                                     file_control,
                                     file_sector_size,
                                     file_characteristics,
                                     shm_map,
                                     shm_lock,
                                     shm_barrier,
                                     shm_unmap,
                                     nullptr,
                                     nullptr};

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  return the_vfs->on_open(name, file, flags, out_flags);
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return the_vfs->on_delete(name, sync_dir);
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (the_vfs->failing()) return SQLITE_IOERR_ACCESS;
  return the_vfs->real()->xAccess(the_vfs->real(), name, flags, out);
}

}  // namespace

Vfs::Vfs() : real_(sqlite3_vfs_find(nullptr)) {
  if (the_vfs) throw std::logic_error("one power-cut VFS at a time");
  the_vfs = this;
  vfs_ = *real_;
  vfs_.iVersion = 1;
  // SQLite allocates this many bytes for each file: a File, with the real VFS's own file struct
  // right behind it.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
  vfs_.zName = "power-cut";
  vfs_.pNext = nullptr;
  vfs_.xOpen = vfs_open;
  vfs_.xDelete = vfs_delete;
  vfs_.xAccess = vfs_access;
  watch_program_calls();
}

Vfs::~Vfs() {
  armed_ = false;
  // Unregistered while the_vfs is still set, since the functions SQLite would call go through that
  // pointer.
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, 1);
  the_vfs = nullptr;
}

Vfs* Vfs::armed() { return the_vfs && the_vfs->armed_ ? the_vfs : nullptr; }

void Vfs::arm(SyncPoint ask, bool every_step) {
  {
    const std::lock_guard lock(mutex_);
    disk_.start(std::filesystem::current_path());
    folder_sync_due_.clear();
    ask_ = std::move(ask);
    every_step_ = every_step;
    syncs_ = 0;
    cut_ = false;
  }
  // Set only once the disk record and the counters are ready, because armed() lets the program's
  // calls in from here on.
  armed_ = true;
  sqlite3_vfs_register(&vfs_, 1);
}

std::optional<Cut> Vfs::sync_point() {
  int number = 0;
  {
    const std::lock_guard lock(mutex_);
    number = ++syncs_;
  }
  // Asked without the lock: the question may fork the process.
  asking_ = true;
  const std::optional<Cut> how = ask_ ? ask_(number) : std::nullopt;
  asking_ = false;
  const std::lock_guard lock(mutex_);
  // AfterCommit leaves cut_ unset, so later I/O works. For an engine sync, Drop records nothing
  // and returns an error, AfterCommit records the sync and still returns an error, and no answer
  // records it and returns SQLITE_OK.
  if (how && how != Cut::AfterCommit) {
    cut_ = true;
    how_ = *how;
    disk_.freeze();
  }
  return how;
}

// Without every_step this returns before sync_point(), so the count holds syncs alone. With it,
// one write followed by one sync makes points 1 and 2.
bool Vfs::killed_at_step() {
  {
    const std::lock_guard lock(mutex_);
    if (!every_step_) return false;
  }
  const std::optional<Cut> how = sync_point();
  return how == Cut::Kill;
}

int Vfs::syncs() const {
  const std::lock_guard lock(mutex_);
  return syncs_;
}

bool Vfs::cut() const { return failing(); }

// Takes the mutex, which is not recursive, so callers must ask before they lock it themselves.
bool Vfs::failing() const {
  const std::lock_guard lock(mutex_);
  return cut_;
}

int Vfs::on_open(const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = as_file(file);
  // SQLite closes a file only if pMethods is set. It stays null until the real open has succeeded
  // and the path is built, so an early return never leads to file_close on an unbuilt path.
  f->base.pMethods = nullptr;
  if (failing()) return SQLITE_CANTOPEN;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = real_->xOpen(real_, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  new (&f->path) std::string();
  if (name) {
    const std::lock_guard lock(mutex_);
    // A file outside the root keeps an empty path too, and on_sync then reports success without
    // counting a sync point.
    if (const std::optional<std::string> file_name = disk_.under_root(name)) {
      f->path = *file_name;
      if (folder_synced_with(flags)) folder_sync_due_.insert(*file_name);
    }
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Vfs::on_delete(const char* name, int sync_dir) {
  if (failing() || killed_at_step()) return SQLITE_IOERR_DELETE;
  // The real VFS is told not to sync the folder; the sync point below plays that sync. With
  // every_step a removal that asks for it therefore counts twice: once before the file goes, once
  // for the folder.
  const int rc = real_->xDelete(real_, name, 0);
  if (rc != SQLITE_OK) return rc;
  std::optional<std::string> file;
  {
    // Held for this block alone, as sync_point() locks the same mutex.
    const std::lock_guard lock(mutex_);
    file = disk_.under_root(name);
    if (file) {
      disk_.removed(*file);
      folder_sync_due_.erase(*file);
    }
  }
  if (!file || !sync_dir) return rc;
  const std::optional<Cut> how = sync_point();
  const std::lock_guard lock(mutex_);
  // The file is already gone from the running folder, but its name stays in the disk's entries
  // until this call, so a dropped sync brings it back in restore().
  if (synced(how)) disk_.folder_synced(folder_of(*file));
  return how ? SQLITE_IOERR_DIR_FSYNC : SQLITE_OK;
}

int Vfs::on_sync(File* file, int) {
  if (failing()) return SQLITE_IOERR_FSYNC;
  if (file->path.empty()) return SQLITE_OK;
  const std::optional<Cut> how = sync_point();
  const std::lock_guard lock(mutex_);
  if (synced(how)) {
    disk_.file_synced(file->path);
    // erase() returns 1 only at the first sync after the open: for "a/x-journal" that sync also
    // records folder "a", while the next one records just the content.
    if (folder_sync_due_.erase(file->path)) disk_.folder_synced(folder_of(file->path));
  }
  return how ? SQLITE_IOERR_FSYNC : SQLITE_OK;
}

std::optional<int> Vfs::program_sync(int fd) {
  // Nothing returned means the call is not for this VFS, and the wrapper goes on to the real
  // fsync.
  if (!watching()) return std::nullopt;
  std::error_code error;
  // fsync gives only a descriptor, so its path is read back from /proc.
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  std::optional<std::string> under_root;
  {
    const std::lock_guard lock(mutex_);
    if (!error) under_root = disk_.under_root(path);
  }
  if (!under_root) return std::nullopt;
  if (failing()) {
    errno = EIO;
    return -1;
  }
  struct stat status {};
  const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  // Not passed to the disk either: the kept contents stand for what a power cut leaves.
  const std::optional<Cut> how = sync_point();
  const std::lock_guard lock(mutex_);
  if (synced(how)) {
    if (folder)
      disk_.folder_synced(*under_root);
    else
      disk_.file_synced(*under_root);
  }
  if (!how) return 0;
  errno = EIO;
  return -1;
}

bool Vfs::program_call_fails(const char* path) {
  if (!watching() || !failing()) return false;
  const std::lock_guard lock(mutex_);
  return disk_.under_root(path).has_value();
}

void Vfs::program_removed(const char* path) {
  if (!watching()) return;
  const std::lock_guard lock(mutex_);
  if (const std::optional<std::string> file = disk_.under_root(path)) disk_.removed(*file);
}

void Vfs::program_renamed(const char* from, const char* to) {
  if (!watching()) return;
  const std::lock_guard lock(mutex_);
  const std::optional<std::string> old_name = disk_.under_root(from);
  const std::optional<std::string> new_name = disk_.under_root(to);
  // A file moved out of the root has no new name on this disk, so it counts as removed.
  if (old_name && new_name)
    disk_.renamed(*old_name, *new_name);
  else if (old_name)
    disk_.removed(*old_name);
}

void Vfs::restore(const std::filesystem::path& into) {
  // Disarmed first, so that neither the files written below nor the checks that follow are refused
  // or recorded as the program's own.
  armed_ = false;
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, 1);
  const std::lock_guard lock(mutex_);
  // cut_ is false after a run without a cut and also after AfterCommit; both are written as a cut
  // at the end.
  disk_.write_after_cut(into, cut_ ? std::optional(how_) : std::nullopt);
}

}  // namespace power_cut
