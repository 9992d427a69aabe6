/*
 * Models which names and contents of a folder outlast a power cut, and writes that state to
 * another folder. Each file has an id: live_ maps the current names to ids, entries_ the names as
 * of the last folder sync, and synced_ holds the last synced content by id, so content follows a
 * file through renames. start() comes first and takes everything present as durable; the sync,
 * remove and rename calls then move the model along. freeze() records the files at the moment of
 * the cut and must precede write_after_cut() for Kill and Tear, which read that record.
 */
#include "support/power_cut_disk.h"

#include <fstream>
#include <iterator>

namespace power_cut {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;

// The engine's shared memory for WAL is rebuilt from the files at every start: no file the
// disk keeps.
bool kept_on_disk(const std::string& name) {
  return !(name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0);
}

std::optional<std::string> content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string folder_of(const std::string& file) { return fs::path(file).parent_path().string(); }

// A torn write: every other sector as written, the rest as last synced.
std::string torn(const std::optional<std::string>& synced, const std::string& now) {
  // With 1200 bytes written, bytes 512 to 1023 are the old ones and the rest are new. Where the
  // synced content is shorter or absent, the old bytes are zeros; the length is the new one.
  std::string result = now;
  for (std::size_t at = kSector; at < result.size(); at += 2 * kSector)
    for (std::size_t i = at; i < std::min(at + kSector, result.size()); ++i)
      result[i] = synced && i < synced->size() ? (*synced)[i] : '\0';
  return result;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

void FolderOnDisk::start(const fs::path& root) {
  root_ = fs::canonical(root);
  next_id_ = 0;
  live_.clear();
  entries_.clear();
  folders_.clear();
  synced_.clear();
  frozen_.clear();
  frozen_ids_.clear();
  // id_of also enters each name in live_, so the copy to entries_ has to come after this loop.
  for (const auto& [file, content] : files_now()) synced_[id_of(file)] = content;
  entries_ = live_;
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    if (entry.is_directory()) folders_.insert(fs::relative(entry.path(), root_).string());
}

// Works on the path's text alone, so a file already removed can still be placed. Only a first
// component of ".." means outside, and the root itself gives an empty string, the same name
// folder_of gives for the folder of a top-level file.
std::optional<std::string> FolderOnDisk::under_root(const fs::path& path) const {
  std::error_code error;
  const fs::path whole = fs::absolute(path, error).lexically_normal();
  if (error) return std::nullopt;
  const fs::path relative = whole.lexically_relative(root_);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative == "." ? std::string() : relative.string();
}

// Ids are not reused until the next start(), so a file removed and made again under its old name
// does not inherit the earlier one's synced content.
int FolderOnDisk::id_of(const std::string& file) {
  const auto [at, made] = live_.try_emplace(file, next_id_);
  if (made) ++next_id_;
  return at->second;
}

// Makes the content durable but not the name: a new file is still lost in a cut until its folder
// is synced.
void FolderOnDisk::file_synced(const std::string& file) {
  if (!kept_on_disk(file)) return;
  if (const std::optional<std::string> content = content_of(root_ / file))
    synced_[id_of(file)] = *content;
}

// entries_ keeps the name, so a cut before the next folder sync brings the file back.
void FolderOnDisk::removed(const std::string& file) { live_.erase(file); }

void FolderOnDisk::renamed(const std::string& from, const std::string& to) {
  if (from == to) return;
  // A file never seen before takes the name as a new one; a file it replaces ends.
  const int moved = id_of(from);
  // If "b" has id 0 and "tmp" id 1, renaming tmp to b leaves live_ with b as 1, while entries_
  // still has b as 0 until the folder is synced. A cut in between therefore shows the old b.
  live_.erase(from);
  live_[to] = moved;
}

void FolderOnDisk::list(const std::string& folder, std::set<std::string>& files,
                        std::set<std::string>& folders) const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_ / folder, error)) {
    const std::string name = (fs::path(folder) / entry.path().filename()).string();
    if (entry.is_directory(error))
      folders.insert(name);
    else if (kept_on_disk(name))
      files.insert(name);
  }
}

// Covers only the folder's direct children; names deeper down need a sync of their own folder.
void FolderOnDisk::folder_synced(const std::string& folder) {
  std::set<std::string> files, folders;
  list(folder, files, folders);
  // Names made since (the engine's open, a stream's) take their files now; names gone by a
  // way not seen end theirs.
  for (const std::string& file : files) id_of(file);
  std::erase_if(live_, [&](const auto& name) {
    return folder_of(name.first) == folder && !files.count(name.first);
  });
  // Old entries go before the live ones are copied, so removed and renamed-away names do not
  // linger.
  std::erase_if(entries_, [&](const auto& name) { return folder_of(name.first) == folder; });
  for (const auto& [file, id] : live_)
    if (folder_of(file) == folder) entries_[file] = id;
  // Files beneath a dropped subfolder may stay in entries_, but folder_kept hides them.
  std::erase_if(folders_, [&](const std::string& name) { return folder_of(name) == folder; });
  folders_.insert(folders.begin(), folders.end());
}

FolderOnDisk::Contents FolderOnDisk::files_now() const {
  Contents files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root_, error)) {
    const std::string name = fs::relative(entry.path(), root_).string();
    if (!entry.is_regular_file(error) || !kept_on_disk(name)) continue;
    if (std::optional<std::string> content = content_of(entry.path()))
      files.emplace(name, std::move(*content));
  }
  return files;
}

void FolderOnDisk::freeze() {
  frozen_ = files_now();
  frozen_ids_.clear();
  // The ids let a tear find a file's latest content even when its durable name is an older one.
  for (const auto& file : frozen_) frozen_ids_[file.first] = id_of(file.first);
}

// Each folder above must be durable: "a/b/c" needs both "a/b" and "a". A top-level file has no
// parent to check and is kept.
bool FolderOnDisk::folder_kept(const std::string& file) const {
  for (fs::path folder = fs::path(file).parent_path(); !folder.empty();
       folder = folder.parent_path())
    if (!folders_.count(folder.string())) return false;
  return true;
}

void FolderOnDisk::write_after_cut(const fs::path& into, std::optional<Cut> how) const {
  // Kill gives back every frozen file, synced or not. With no value, neither this test nor the one
  // for Tear matches, and only synced state is written.
  if (how == Cut::Kill) {
    for (const auto& [file, content] : frozen_) write_file(into / file, content);
    return;
  }
  for (const std::string& folder : folders_)
    if (folder_kept(folder)) fs::create_directories(into / folder);
  for (const auto& [file, id] : entries_) {
    if (!folder_kept(file)) continue;
    const auto kept = synced_.find(id);
    const std::optional<std::string> synced =
        kept == synced_.end() ? std::nullopt : std::optional(kept->second);
    // A name on the disk whose content never was: an empty file.
    std::string content = synced.value_or("");
    // Matched by id, not name: after an unsynced rename of tmp to b, the torn content lands under
    // tmp. A file removed before the freeze has no match and keeps its synced content.
    if (how == Cut::Tear)
      for (const auto& [name, frozen_id] : frozen_ids_)
        if (frozen_id == id) content = torn(synced, frozen_.at(name));
    write_file(into / file, content);
  }
}

}  // namespace power_cut
