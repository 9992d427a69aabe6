#include "history/export_records.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/diagnostics.h"

namespace fs = std::filesystem;

namespace {

std::size_t count_records(const RecordSource& source) {
  std::size_t count = 0;
  source([&](const StoredRecord&) { ++count; });
  return count;
}

}  // namespace

bool shows_progress(std::size_t total) { return total > kProgressThreshold; }

ExportProgress progress_steps(std::size_t total, std::function<void(std::size_t shown)> show) {
  return [total, show = std::move(show)](std::size_t written) {
    if (written % kProgressStep != 0 && written != total) return;
    show(std::min(written, total));
  };
}

std::string export_file(const std::string& folder, const std::string& picked_date) {
  // Only the file name is taken from export_path; its own folder is dropped in favour of the given
  // one.
  return (fs::path(folder) / fs::path(export_path(picked_date)).filename()).string();
}

RecordSource date_records(const std::string& database, const std::string& picked_date) {
  // Both strings are copied into the source, which may be called after the caller's own are gone.
  return [database, picked_date](const RecordVisitor& visit) {
    records_by_date(database, picked_date, visit);
  };
}

RecordSource every_record(const std::string& database) {
  return [database](const RecordVisitor& visit) { all_records(database, visit); };
}

std::size_t export_records(const std::string& folder, const std::string& picked_date,
                           const RecordSource& source, const ProgressStart& start) {
  const std::string path = export_file(folder, picked_date);
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::size_t found = count_records(source);
    if (found == 0) {
      log_info(Subsystem::Export, "no records to export; " + path + " not written");
      return 0;
    }
    ensure_export_folder(folder);
    const std::size_t written =
        write_records_xlsx(path, source, start ? start(found) : ExportProgress{});
    if (written == 0) {
      log_info(Subsystem::Export,
               "the records went before they were written; " + path + " not written");
      return 0;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log_info(Subsystem::Export, "exported " + std::to_string(written) + " records to " + path +
                                    " in " + std::to_string(took.count()) + " ms");
    return written;
  } catch (const std::exception& error) {
    log_error(Subsystem::Export, path + " not written: " + error.what());
    throw;
  }
}

std::string store_failure(const std::string& database, const StoreError& error) {
  return "Could not read the records from " + database + ": " + error.what();
}

std::string export_store_failure(const std::string& database, const std::string& path,
                                 const StoreError& error) {
  return store_failure(database, error) + "; " + path + " was not written";
}
