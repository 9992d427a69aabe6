#include "site_view/server/range_download.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "history/xlsx_export.h"
#include "site/pg_connection.h"
#include "site_view/csv_text.h"
#include "site_view/download_name.h"
#include "site_view/range_rows.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFilePieceBytes = 256 * 1024;
constexpr const char* kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// Spreadsheets read a CSV as UTF-8 only with its byte order mark.
constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

// The range's rows, chunk by chunk, each through the link on its own.
class RangeChunks {
 public:
  RangeChunks(std::shared_ptr<RoleLink> link, const DownloadForm& form)
      : link_(std::move(link)),
        range_(*form.range),
        door_(form.asked.door),
        site_(form.asked.site) {}
  std::vector<RangeRow> next() {
    return link_->use(
        [&](PgConnection& site) { return next_range_rows(site, range_, door_, site_, place_); });
  }

 private:
  std::shared_ptr<RoleLink> link_;
  const DateRange range_;
  const std::string door_;
  const std::string site_;
  RangePlace place_;
};

// The columns after the day's export's: the acknowledgement's, and SITE last when the rows
// come from many sites.
std::vector<std::string> added_columns(bool site_column) {
  std::vector<std::string> columns = kAcknowledgementColumns;
  if (site_column) columns.push_back("SITE");
  return columns;
}

std::vector<std::string> added_cells(const RangeRow& row, bool site_column) {
  std::vector<std::string> cells = acknowledgement_cells(row.acknowledged);
  if (site_column) cells.push_back(row.row.site);
  return cells;
}

std::vector<std::string> csv_header(bool site_column) {
  std::vector<std::string> header(std::begin(kSiteExportColumns), std::end(kSiteExportColumns));
  for (std::string& column : added_columns(site_column)) header.push_back(std::move(column));
  return header;
}

std::string csv_of(const RangeRow& range_row, bool site_column) {
  const Record& r = range_row.row.record;
  std::vector<std::string> cells{
      range_row.row.station, r.employee_id, r.name, r.contact, r.temp, r.status, r.time, r.date};
  for (std::string& cell : added_cells(range_row, site_column)) cells.push_back(std::move(cell));
  return csv_line(cells);
}

class CsvPieces : public ReplyPieces {
 public:
  CsvPieces(RangeChunks chunks, std::vector<RangeRow> first, std::shared_ptr<DownloadSlot> slot,
            bool site_column)
      : chunks_(std::move(chunks)),
        first_(std::move(first)),
        slot_(std::move(slot)),
        site_column_(site_column) {}
  std::string next() override {
    std::string text;
    std::vector<RangeRow> rows;
    if (!started_) {
      started_ = true;
      text = kUtf8Mark + csv_line(csv_header(site_column_));
      rows = std::move(first_);
    } else {
      rows = chunks_.next();
    }
    for (const RangeRow& row : rows) text += csv_of(row, site_column_);
    return text;
  }

 private:
  RangeChunks chunks_;
  std::vector<RangeRow> first_;
  std::shared_ptr<DownloadSlot> slot_;
  const bool site_column_;
  bool started_ = false;
};

// A finished file, read a piece at a time; its name is gone already, the open file stays.
class FilePieces : public ReplyPieces {
 public:
  FilePieces(const fs::path& path, std::shared_ptr<DownloadSlot> slot)
      : file_(path, std::ios::binary), slot_(std::move(slot)) {
    if (!file_)
      throw std::runtime_error("the finished workbook " + path.string() + " cannot be read");
  }
  std::string next() override {
    std::string piece(kFilePieceBytes, '\0');
    file_.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (file_.bad()) throw std::runtime_error("reading the finished workbook failed");
    piece.resize(static_cast<std::size_t>(file_.gcount()));
    return piece;
  }

 private:
  std::ifstream file_;
  std::shared_ptr<DownloadSlot> slot_;
};

// A folder of its own under the temporary folder, removed when it goes.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string name = (fs::temp_directory_path() / "meridal-site-view-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("no temporary folder for the download");
    path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::shared_ptr<ReplyPieces> workbook_pieces(RangeChunks& chunks, std::vector<RangeRow> first,
                                             std::shared_ptr<DownloadSlot> slot, bool site_column) {
  const TemporaryFolder folder;
  const fs::path file = folder.path() / "range.xlsx";
  write_site_records_xlsx(
      file.string(),
      [&](const SiteRecordVisitor& visit) {
        for (std::vector<RangeRow> rows = std::move(first); !rows.empty(); rows = chunks.next())
          for (const RangeRow& r : rows)
            visit(r.row.station, r.row.record, added_cells(r, site_column));
      },
      {}, added_columns(site_column));
  return std::make_shared<FilePieces>(file, std::move(slot));
}

}  // namespace

std::optional<ViewReply> range_download_reply(const std::shared_ptr<RoleLink>& link,
                                              const DownloadForm& form,
                                              std::shared_ptr<DownloadSlot> slot, bool many_sites) {
  RangeChunks chunks(link, form);
  std::vector<RangeRow> first = chunks.next();
  if (first.empty()) return std::nullopt;
  const std::string database =
      link->use([](PgConnection& db) { return db.query("SELECT current_database()").text(0, 0); });
  const std::string site = form.asked.site.empty() ? database : database + "_" + form.asked.site;
  const bool site_column = many_sites && form.asked.site.empty();
  const bool csv = form.asked.format == "csv";
  ViewReply reply{
      200,
      csv ? "text/csv; charset=utf-8" : kXlsxType,
      {},
      {{"Content-Disposition", attachment_disposition(download_file_name(
                                   site, form.asked.door, *form.range, form.asked.format))}}};
  reply.pieces = csv ? std::make_shared<CsvPieces>(std::move(chunks), std::move(first),
                                                   std::move(slot), site_column)
                     : workbook_pieces(chunks, std::move(first), std::move(slot), site_column);
  return reply;
}
