#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "history/export_records.h"

// The site-wide export: every station's records from the site server into the same
// workbook as export_records writes, with a first column STATION, ordered by station, date
// and time. Rows come in chunks through a cursor, so memory stays flat.

// The picked date's records, or every record when date is empty, written to
// export_file(folder, file_date). Returns how many; 0 means none and no file. Throws
// SiteError (the server's words, without a password) or ExportError.
std::size_t export_site_records(const std::string& conninfo, const std::optional<std::string>& date,
                                const std::string& folder, const std::string& file_date,
                                const ProgressStart& start = {});

class PgConnection;
// The same over a connection that stays open: its transaction is ended before returning.
std::size_t export_site_records(PgConnection& site, const std::optional<std::string>& date,
                                const std::string& folder, const std::string& file_date,
                                const ProgressStart& start = {});
