#pragma once
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/store.h"

// A failed export step; the text says what failed and names the path.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kExportFolder = "data_log";
// The most rows one worksheet holds, header row included.
inline constexpr std::size_t kSheetRowLimit = 1'048'576;

// "data_log/" + the date with every '-' turned into '_' + ".xlsx".
std::string export_path(const std::string& picked_date);

// Creates the folder (and any missing parents) when it is missing, each new one synced into
// its parent; throws ExportError when that fails or something other than a folder has the
// name.
void ensure_export_folder(const std::string& folder);

// What exports cut short (a power cut, a killed station) left in folder: their temporary
// workbooks ".<name>.xlsx.tmp-<pid>-<n>", regular files, and their empty scratch folders,
// unless the process that made them still runs. Nothing else is touched: not a link, not a
// folder with anything in it, not another kind of file.
void remove_interrupted_exports(const std::string& folder);

// Hands every record to export, in the order they are to appear.
using RecordSource = std::function<void(const RecordVisitor&)>;
// Told how many records are written so far, after each one.
using ExportProgress = std::function<void(std::size_t written)>;

// Writes the header row and then one row of seven text cells per record to the workbook at
// path. Records that do not fit on a sheet of rows_per_sheet rows go on a further sheet that
// starts with its own header row. Memory stays flat: rows go to disk as they come.
// The file is written under a temporary name beside path, synced to disk, and renamed over
// path only when complete and holding a record, the folder synced after (a failure of that
// last sync is logged as a warning); on any failure the temporary file is removed and the
// error is thrown (an ExportError for the workbook, or whatever the source threw). What
// earlier exports cut short left beside path is removed first. Returns the records written;
// with 0 no file is written.
std::size_t write_records_xlsx(const std::string& path, const RecordSource& source,
                               const ExportProgress& progress = {},
                               std::size_t rows_per_sheet = kSheetRowLimit);

// The site export's header row; the station's own export has all but the first.
inline constexpr const char* kSiteExportColumns[] = {
    "STATION", "EMPLOYEE_ID", "NAME", "CONTACT", "TEMPERATURE", "STATUS", "TIME", "DATE"};

// Cells after a site record's own, as many in each row as the added header names.
using AddedCells = std::vector<std::string>;
// A site's record with the name of the station it came from.
using SiteRecordVisitor =
    std::function<void(const std::string& station, const Record&, const AddedCells& added)>;
using SiteRecordSource = std::function<void(const SiteRecordVisitor&)>;
// As write_records_xlsx, with a first column STATION and the added columns after DATE; a row
// whose added cells are not as many as the header's throws std::logic_error.
std::size_t write_site_records_xlsx(const std::string& path, const SiteRecordSource& source,
                                    const ExportProgress& progress = {},
                                    const AddedCells& added_header = {});
