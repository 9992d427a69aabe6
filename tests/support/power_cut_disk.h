#pragma once
// What the disk holds of the files under one folder, for the power-cut tests: each file's
// content as it was last synced, and each folder's entries (names made, renamed or removed)
// as that folder was last synced. A file whose name never reached its folder's entries is
// gone after a cut; a removal or a rename that did not reach them is undone. Files are told
// apart by what happens to them (a rename moves a file, a removal ends it), not by inode, so
// a copy of the folder under the same path is the same disk.

#include <filesystem>
#include <map>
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

class FolderOnDisk {
 public:
  // Everything under root is on the disk as it is now.
  void start(const std::filesystem::path& root);
  // The path under the root, relative to it ("" for the root itself), or nothing when it lies
  // elsewhere. Relative paths count from the working folder.
  std::optional<std::string> under_root(const std::filesystem::path& path) const;

  void file_synced(const std::string& file);
  void removed(const std::string& file);
  void renamed(const std::string& from, const std::string& to);
  // The folder's entries as they are now are on the disk.
  void folder_synced(const std::string& folder);
  // What the process wrote by now, synced or not: what a kill leaves, and what a torn sync
  // tears.
  void freeze();
  // Writes the tree as the disk holds it after the cut (nothing: a cut at the end) into the
  // folder, which is empty.
  void write_after_cut(const std::filesystem::path& into, std::optional<Cut> how) const;

 private:
  using Contents = std::map<std::string, std::string>;
  int id_of(const std::string& file);
  // The files in the folder now (not its sub-folders'), and the sub-folders.
  void list(const std::string& folder, std::set<std::string>& files,
            std::set<std::string>& folders) const;
  Contents files_now() const;
  bool folder_kept(const std::string& file) const;

  std::filesystem::path root_;
  int next_id_ = 0;
  std::map<std::string, int> live_;     // the names now, each naming a file
  std::map<std::string, int> entries_;  // the names as their folders were last synced
  std::set<std::string> folders_;       // the sub-folders as their parents were last synced
  std::map<int, std::string> synced_;   // each file's content at its last sync
  Contents frozen_;                     // at the cut: each name's content
  std::map<std::string, int> frozen_ids_;
};

}  // namespace power_cut
