#pragma once
#include <string>
#include <string_view>

#include "common/record.h"

// The statements the station sends to the site server. The station's column is left to its
// default, the login's name: the role a station logs in as is its name at the site.

// A session's staging table, made once per connection and emptied by every commit.
inline constexpr const char* kCreateIncoming =
    "CREATE TEMP TABLE incoming (local_rowid bigint, employee_id text, "
    "name text, contact text, temp text, status text, \"time\" text, \"date\" text) "
    "ON COMMIT DELETE ROWS";
inline constexpr const char* kCopyIncoming = "COPY incoming FROM STDIN";

// The staged records into site_records, as new rows: twice as fast as with ON CONFLICT, and
// refused whole by the site's key when any of them is there already.
#define SITE_INSERT_INCOMING                                                               \
  "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "      \
  "\"time\", \"date\") SELECT local_rowid, employee_id, name, contact, temp, status, "     \
  "\"time\", \"date\" FROM incoming"
inline constexpr const char* kInsertIncoming = SITE_INSERT_INCOMING;
// The same where rows may be there already (sent before a crash that came before the mark
// was written, or before the records file was replaced or restored, or an identity update):
// such a row gets the identity the record has now.
inline constexpr const char* kUpsertIncoming =
    SITE_INSERT_INCOMING " ON CONFLICT (station, local_rowid, \"date\", \"time\") "
    "DO UPDATE SET employee_id = excluded.employee_id, name = excluded.name, "
    "contact = excluded.contact";
#undef SITE_INSERT_INCOMING

// A station's commits return before the server's disk has them, so that they never queue
// behind each other's disk syncs (the site's notification trigger makes commits take turns).
// A server crash may lose the last of them: the forwarder then finds, on connecting again,
// that the site lacks the last record it took, and sends again from the last one it holds.
inline constexpr const char* kQuickCommits = "SET synchronous_commit TO off";
// For the one transaction it is run in: its commit waits for the server's disk.
inline constexpr const char* kDurableCommit = "SET LOCAL synchronous_commit TO on";

// Which server, database and login this connection reaches: a restored or promoted copy of a
// server keeps its system identifier, a new server does not.
inline constexpr const char* kServerIdentity =
    "SELECT 'system ' || system_identifier || ', database ' || current_database() || "
    "', login ' || session_user FROM pg_control_system()";
// Whether the site holds this station's record $1 with DATE $2 and TIME $3.
inline constexpr const char* kSiteHolds =
    "SELECT EXISTS (SELECT FROM site_records WHERE station = session_user "
    "AND local_rowid = $1 AND \"date\" = $2 AND \"time\" = $3)";
// The highest local rowid below $1 the site holds of this station.
inline constexpr const char* kSiteHighestBelow =
    "SELECT max(local_rowid) FROM site_records WHERE station = session_user "
    "AND local_rowid < $1";

// A text as the site gets it. Valid UTF-8 without NUL goes as it is. Any other text goes
// with each backslash written \\ and each NUL and each byte that is not part of valid UTF-8
// written \xHH (two upper-case hex digits), from which its bytes can be read back exactly.
std::string site_text(std::string_view text);

// One line of COPY's text format for the staging table: rowid and the seven texts as
// site_text gives them, tab separated, with backslash, tab, newline and carriage return
// escaped.
std::string copy_line(const StoredRecord& stored);
// The same, appended to line.
void append_copy_line(std::string& line, const StoredRecord& stored);

// The site's records for the export, station by station, then by date and time. The date is
// dd-mm-yyyy text, so it is ordered by its year, month and day parts.
inline constexpr const char* kSiteRecordsSelect =
    "SELECT station, employee_id, name, contact, temp, status, \"time\", \"date\" "
    "FROM site_records ";
inline constexpr const char* kSiteRecordsOrder =
    " ORDER BY station, substr(\"date\", 7, 4), substr(\"date\", 4, 2), substr(\"date\", 1, 2), "
    "\"time\", local_rowid";
