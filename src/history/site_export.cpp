#include "history/site_export.h"

#include "site/pg_connection.h"
#include "site/site_sql.h"

namespace {

constexpr const char* kChunk = "FETCH 20000 FROM site_export";

// Begins the read-only transaction it reads in, and leaves it open.
std::size_t export_in_transaction(PgConnection& site, const std::optional<std::string>& date,
                                  const std::string& folder, const std::string& file_date,
                                  const ProgressStart& start) {
  // One snapshot for the count and the rows.
  site.execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const std::string where = date ? "WHERE \"date\" = $1" : "";
  std::vector<std::string> parameters;
  if (date) parameters.push_back(*date);
  const std::size_t total = std::stoull(
      site.query(("SELECT count(*) FROM site_records " + where).c_str(), parameters).text(0, 0));
  if (total == 0) return 0;
  const std::string declare = "DECLARE site_export NO SCROLL CURSOR FOR " +
                              std::string(kSiteRecordsSelect) + where + kSiteRecordsOrder;
  site.execute(declare.c_str(), parameters);
  const ExportProgress progress = start ? start(total) : ExportProgress{};
  return write_site_records_xlsx(
      export_file(folder, file_date),
      [&](const SiteRecordVisitor& visit) {
        for (;;) {
          const PgResult rows = site.query(kChunk);
          for (int r = 0; r < rows.rows(); ++r)
            visit(rows.text(r, 0),
                  Record{rows.text(r, 1), rows.text(r, 2), rows.text(r, 3), rows.text(r, 4),
                         rows.text(r, 5), rows.text(r, 6), rows.text(r, 7)},
                  {});
          if (rows.rows() == 0) return;
        }
      },
      progress);
}

}  // namespace

std::size_t export_site_records(const std::string& conninfo, const std::optional<std::string>& date,
                                const std::string& folder, const std::string& file_date,
                                const ProgressStart& start) {
  ensure_export_folder(folder);
  PgConnection site(conninfo);
  return export_site_records(site, date, folder, file_date, start);
}

std::size_t export_site_records(PgConnection& site, const std::optional<std::string>& date,
                                const std::string& folder, const std::string& file_date,
                                const ProgressStart& start) {
  ensure_export_folder(folder);
  try {
    const std::size_t written = export_in_transaction(site, date, folder, file_date, start);
    // Nothing was changed, so rolling back loses nothing; it closes the cursor along with the
    // transaction.
    site.execute("ROLLBACK");
    return written;
  } catch (...) {
    try {
      site.execute("ROLLBACK");
    } catch (const SiteError&) {  // the first failure is the one to tell
    }
    throw;
  }
}
