#include "history/xlsx_export.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

#include "common/diagnostics.h"
#include "common/disk_sync.h"

namespace fs = std::filesystem;

namespace {

constexpr const auto& kHeaderRow = kSiteExportColumns;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw ExportError("Could not write " + path + ": " + what);
}

// Temporary names of exports under way in this process.
std::mutex names_mutex;
std::set<std::string> names_in_use;

// A name beside the final file that no other export, here or in another process, is using:
// ".<name>.tmp-<process id>-<serial>". The name stays taken until release_name.
fs::path temporary_name(const fs::path& final_path) {
  static std::atomic<unsigned> serial{0};
  const std::string name = "." + final_path.filename().string() + ".tmp-" +
                           std::to_string(getpid()) + "-" + std::to_string(serial++);
  const std::lock_guard lock(names_mutex);
  names_in_use.insert(name);
  return final_path.parent_path() / name;
}

void release_name(const fs::path& path) {
  const std::lock_guard lock(names_mutex);
  names_in_use.erase(path.filename().string());
}

// Beside the export's file; its scratch files are removed by the library as soon as they are
// made, so a folder left behind is empty.
constexpr const char* kScratchName = "meridal-scratch";

// The process id in one of our temporary names, or nothing when the name is not ours: a
// workbook ".<name>.xlsx.tmp-<pid>-<n>", or a scratch folder ".meridal-scratch.tmp-<pid>-<n>".
std::optional<pid_t> maker_of(const std::string& name) {
  static const std::regex ours(R"(^\.(.+\.xlsx|meridal-scratch)\.tmp-([0-9]{1,9})-[0-9]+$)");
  std::smatch match;
  if (!std::regex_match(name, match, ours)) return std::nullopt;
  return static_cast<pid_t>(std::stol(match[2].str()));
}

// Whether an export could still be writing under this name: one of this process under way,
// or one of another process that still runs.
bool may_be_in_use(const std::string& name, pid_t maker) {
  if (maker == getpid()) {
    const std::lock_guard lock(names_mutex);
    return names_in_use.count(name) > 0;
  }
  return ::kill(maker, 0) == 0 || errno == EPERM;
}

}  // namespace

void remove_interrupted_exports(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::optional<pid_t> maker = maker_of(name);
    if (!maker || may_be_in_use(name, *maker)) continue;
    std::error_code ignored;
    const fs::file_type type = entry.symlink_status(ignored).type();
    const bool scratch = name.rfind(std::string(".") + kScratchName + ".", 0) == 0;
    if (type == (scratch ? fs::file_type::directory : fs::file_type::regular))
      fs::remove(entry.path(), ignored);  // a folder only when empty
  }
}

namespace {

// This export's own folder for libxlsxwriter's scratch files. When finishing a workbook
// fails part way (a full disk), the library leaves a sheet's scratch file open; it is
// already unlinked, so its space would stay taken, and every later reading unsaved, until
// the station ends. Whatever is still open inside the folder is closed when it goes.
class ScratchFolder {
 public:
  // Beside the export's file; a failure names that file.
  explicit ScratchFolder(const std::string& export_path)
      : path_(temporary_name(fs::path(export_path).parent_path() / kScratchName)) {
    std::error_code error;
    fs::create_directory(path_, error);
    if (error) fail(export_path, "making a scratch folder failed: " + error.message());
  }
  ~ScratchFolder() {
    close_files_left_open();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    release_name(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  // Linux names each open file under /proc/self/fd; where that folder is missing this
  // finds nothing and the leak stays as the library leaves it.
  void close_files_left_open() const {
    std::error_code error;
    const std::string inside = fs::absolute(path_, error).string() + "/";
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
      std::error_code unreadable;
      const std::string target = fs::read_symlink(fd.path(), unreadable).string();
      if (!unreadable && target.rfind(inside, 0) == 0)
        ::close(std::stoi(fd.path().filename().string()));
    }
  }

  fs::path path_;
};

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(path), name_(std::move(path)) {}
  ~TemporaryFile() {
    release_name(name_);
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& path() const { return path_; }

  // On disk before it takes the final name, and the name on disk after: a power cut leaves
  // the old file or the new one, whole. Once renamed the new file is in place, so a folder
  // that cannot be synced then is a warning, not a failure.
  void rename_to(const std::string& final_path) {
    keep_mode_of(final_path);
    if (!sync_to_disk(path_, false))
      fail(final_path,
           std::string("writing the finished file to disk failed: ") + std::strerror(errno));
    std::error_code error;
    fs::rename(path_, final_path, error);
    if (error) fail(final_path, "putting the finished file in place failed: " + error.message());
    path_.clear();
    if (!sync_folder_of(final_path))
      log_warning(Subsystem::Export, final_path +
                                         " is written, but writing its folder to disk "
                                         "failed (" +
                                         std::strerror(errno) + "); a power cut now may lose it");
  }

 private:
  // A file replaced keeps the mode it was given (shared on purpose, or private).
  void keep_mode_of(const std::string& final_path) const {
    struct stat existing {};
    if (::stat(final_path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    if (::chmod(path_.c_str(), existing.st_mode & 07777) != 0)
      fail(final_path,
           std::string("keeping the mode of the file there failed: ") + std::strerror(errno));
  }

  fs::path path_;
  fs::path name_;
};

// A constant-memory workbook: each row goes to a scratch file in scratch_folder as soon as
// the next one starts. An abandoned workbook is still closed, since freeing it alone would
// leave its scratch files open.
class Workbook {
 public:
  Workbook(const fs::path& file, fs::path scratch_folder, const std::string& path)
      : scratch_folder_(scratch_folder.empty() ? "." : scratch_folder.string()), path_(path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratch_folder_.data();
    workbook_ = workbook_new_opt(file.c_str(), &options);
    if (workbook_ == nullptr) fail(path_, "creating the workbook failed");
  }
  ~Workbook() {
    if (workbook_ != nullptr) workbook_close(workbook_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_worksheet* add_sheet() {
    // No name: the sheets get the default names Sheet1, Sheet2, ...
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, nullptr);
    if (sheet == nullptr)
      fail(path_, "adding a worksheet failed (scratch folder " + scratch_folder_ + ")");
    return sheet;
  }

  void close() {
    errno = 0;
    const lxw_error error = workbook_close(workbook_);
    const bool disk_full = errno == ENOSPC;
    workbook_ = nullptr;
    if (error == LXW_NO_ERROR) return;
    fail(path_, std::string("finishing the workbook failed: ") + lxw_strerror(error) +
                    (disk_full ? " (the disk is full)" : ""));
  }

  const std::string& path() const { return path_; }

 private:
  std::string scratch_folder_;
  std::string path_;
  lxw_workbook* workbook_ = nullptr;
};

// Fills sheets row by row, starting the next sheet with its header row when one is full.
class SheetFiller {
 public:
  // With a station, every row starts with a STATION column; added columns follow DATE.
  SheetFiller(Workbook& workbook, std::size_t rows_per_sheet, bool with_station,
              const AddedCells& added_header = {})
      : workbook_(workbook),
        rows_per_sheet_(rows_per_sheet),
        with_station_(with_station),
        added_header_(added_header) {
    start_sheet();
  }

  void add(const Record& record, const std::string& station = {}, const AddedCells& added = {}) {
    if (added.size() != added_header_.size())
      throw std::logic_error("a row's added cells differ from the added header's");
    if (next_row_ == rows_per_sheet_) start_sheet();
    const char* const cells[] = {station.c_str(),     record.employee_id.c_str(),
                                 record.name.c_str(), record.contact.c_str(),
                                 record.temp.c_str(), record.status.c_str(),
                                 record.time.c_str(), record.date.c_str()};
    write_row(cells, added);
  }

 private:
  void start_sheet() {
    sheet_ = workbook_.add_sheet();
    ++sheet_number_;
    next_row_ = 0;
    write_row(kHeaderRow, added_header_);
  }

  // cells[0] is the station's.
  void write_row(const char* const (&cells)[8], const AddedCells& added) {
    const int first = with_station_ ? 0 : 1;
    lxw_col_t column = 0;
    for (; column + first < 8; ++column) write_cell(column, cells[column + first]);
    for (const std::string& cell : added) write_cell(column++, cell.c_str());
    ++next_row_;
  }

  void write_cell(lxw_col_t column, const char* text) {
    const lxw_error error = worksheet_write_string(sheet_, next_row_, column, text, nullptr);
    if (error != LXW_NO_ERROR) {
      fail(workbook_.path(), "writing row " + std::to_string(next_row_ + 1) + " of Sheet" +
                                 std::to_string(sheet_number_) + " failed: " + lxw_strerror(error));
    }
  }

  Workbook& workbook_;
  const std::size_t rows_per_sheet_;
  const bool with_station_;
  const AddedCells added_header_;
  lxw_worksheet* sheet_ = nullptr;
  int sheet_number_ = 0;
  lxw_row_t next_row_ = 0;
};

}  // namespace

std::string export_path(const std::string& picked_date) {
  std::string name = picked_date;
  std::replace(name.begin(), name.end(), '-', '_');
  return std::string(kExportFolder) + "/" + name + ".xlsx";
}

void ensure_export_folder(const std::string& folder) {
  // A folder given on the command line may be several levels deep; the window's is one.
  const fs::path wanted = folder.empty() ? "." : folder;
  std::error_code ignored;
  fs::path first_missing;
  for (fs::path at = wanted; !at.empty() && !fs::exists(at, ignored); at = at.parent_path())
    first_missing = at;
  std::error_code error;
  fs::create_directories(wanted, error);
  if (!fs::is_directory(wanted, ignored))
    throw ExportError("Could not create the folder " + folder + ": " +
                      (error ? error.message() : "something else has that name"));
  // Each new folder's entry on disk, so a power cut cannot lose the file about to go in it.
  for (fs::path made = wanted; !first_missing.empty(); made = made.parent_path()) {
    if (!sync_to_disk(made.parent_path(), true))
      throw ExportError("Could not create the folder " + folder + ": writing " +
                        (made.parent_path().empty() ? "." : made.parent_path().string()) +
                        " to disk failed: " + std::strerror(errno));
    if (made == first_missing) break;
  }
}

namespace {

// fill gets the sheets and returns how many records it added.
std::size_t write_xlsx(const std::string& path, std::size_t rows_per_sheet, bool with_station,
                       const AddedCells& added_header,
                       const std::function<std::size_t(SheetFiller&)>& fill) {
  if (rows_per_sheet < 2 || rows_per_sheet > kSheetRowLimit) {
    throw std::invalid_argument("rows_per_sheet must leave room for a header and a record");
  }
  const fs::path final_path(path);
  remove_interrupted_exports(final_path.parent_path().string());
  // Declared before the workbook so that an abandoned workbook is closed before they go.
  const ScratchFolder scratch(path);
  TemporaryFile temporary(temporary_name(final_path));
  Workbook workbook(temporary.path(), scratch.path(), path);
  SheetFiller sheets(workbook, rows_per_sheet, with_station, added_header);
  const std::size_t written = fill(sheets);
  workbook.close();
  // Records that vanished since they were counted never replace a file with a bare header.
  if (written > 0) temporary.rename_to(path);
  return written;
}

}  // namespace

std::size_t write_records_xlsx(const std::string& path, const RecordSource& source,
                               const ExportProgress& progress, std::size_t rows_per_sheet) {
  return write_xlsx(path, rows_per_sheet, false, {}, [&](SheetFiller& sheets) {
    std::size_t written = 0;
    source([&](const StoredRecord& stored) {
      sheets.add(stored.record);
      ++written;
      if (progress) progress(written);
    });
    return written;
  });
}

std::size_t write_site_records_xlsx(const std::string& path, const SiteRecordSource& source,
                                    const ExportProgress& progress,
                                    const AddedCells& added_header) {
  return write_xlsx(path, kSheetRowLimit, true, added_header, [&](SheetFiller& sheets) {
    std::size_t written = 0;
    source([&](const std::string& station, const Record& record, const AddedCells& added) {
      sheets.add(record, station, added);
      ++written;
      if (progress) progress(written);
    });
    return written;
  });
}
