#pragma once
#include <string>

#include "common/record.h"

// The statements the station sends to the site server. The station's column is left to its
// default, current_user: the role a station logs in as is its name at the site.

// A session's staging table, made once per connection and emptied by every commit.
inline constexpr const char* kCreateIncoming =
    "CREATE TEMP TABLE incoming (local_rowid bigint, employee_id text, "
    "name text, contact text, temp text, status text, \"time\" text, \"date\" text) "
    "ON COMMIT DELETE ROWS";
inline constexpr const char* kCopyIncoming = "COPY incoming FROM STDIN";

#define SITE_INSERT_FROM_INCOMING                                                         \
  "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "     \
  "\"time\", \"date\") SELECT local_rowid, employee_id, name, contact, temp, status, "    \
  "\"time\", \"date\" FROM incoming "

// New records: one already there (a batch sent again after a crash) is left as it is.
inline constexpr const char* kInsertIncoming = SITE_INSERT_FROM_INCOMING "ON CONFLICT DO NOTHING";
// Records whose identity changed: their row gets the identity, or is made when missing.
inline constexpr const char* kUpsertIdentities =
    SITE_INSERT_FROM_INCOMING
    "ON CONFLICT (station, local_rowid, \"date\", \"time\") DO UPDATE SET "
    "employee_id = excluded.employee_id, name = excluded.name, contact = excluded.contact";

#undef SITE_INSERT_FROM_INCOMING

// One line of COPY's text format for the staging table: rowid and the seven texts, tab
// separated, with backslash, tab, newline and carriage return escaped.
std::string copy_line(const StoredRecord& stored);

// The site's records for the export, station by station, then by date and time. The date is
// dd-mm-yyyy text, so it is ordered by its year, month and day parts.
inline constexpr const char* kSiteRecordsSelect =
    "SELECT station, employee_id, name, contact, temp, status, \"time\", \"date\" "
    "FROM site_records ";
inline constexpr const char* kSiteRecordsOrder =
    " ORDER BY station, substr(\"date\", 7, 4), substr(\"date\", 4, 2), substr(\"date\", 1, 2), "
    "\"time\", local_rowid";
