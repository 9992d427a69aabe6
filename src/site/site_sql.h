#pragma once
#include <string>
#include <string_view>
#include <optional>
#include <vector>
#include <chrono>
#include <cstdint>

#include "common/record.h"

// The statements the station sends to the site server. The station's column is left to its
// default, the login's name: the role a station logs in as is its name at the site. Nothing
// outlives a transaction (no temporary table, no session setting, no named prepared
// statement), so stations may reach the site through a pooler in transaction mode.

// Every transaction starts so: its own limits, whatever the role's settings say, and a
// commit that returns before the server's disk has it (a server crash that loses the last
// of them is found by the next comparison, as any other loss).
std::string begin_transaction(std::chrono::milliseconds statement_timeout,
                              std::chrono::milliseconds lock_timeout);

// Which server and timeline this connection reaches: a restored copy of a server keeps its
// system identifier, and a promoted standby keeps it too, on a new timeline.
inline constexpr const char* kServerIdentity =
    "SELECT 'system ' || system_identifier || ', timeline ' || "
    "CASE WHEN pg_is_in_recovery() THEN 'in recovery' "
    "ELSE substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8) END || "
    "', database ' || current_database() || ', login ' || session_user "
    "FROM pg_control_system()";

// This station file takes its login, or is told which file has it.
inline constexpr const char* kClaimDoor =
    "SELECT installation, host, claimed_at, writes, refused_installation, refused_host, "
    "refused_at FROM meridal_door_claim($1, $2)";
// The login's row as it is now.
inline constexpr const char* kDoorState =
    "SELECT installation, host, claimed_at, writes, refused_installation, refused_host, "
    "refused_at FROM site_stations WHERE station = session_user";
// First in every transaction that writes: counts the write, returning the count before it.
inline constexpr const char* kCountWrite = "SELECT meridal_door_write($1, $2)";

// The site's digest of this station's rows, range by range.
inline constexpr const char* kSiteDigests =
    "SELECT bucket, records, digest FROM site_digests WHERE station = session_user";
// The site's rows of this station held at rowids from $1 up to, not including, $2.
inline constexpr const char* kSiteRange =
    "SELECT local_rowid, occurrence, employee_id, name, contact, temp, status, \"time\", "
    "\"date\", round(extract(epoch FROM identity_at) * 1000)::bigint FROM site_records "
    "WHERE station = session_user AND at_station AND local_rowid >= $1 AND local_rowid < $2";
// One range's digest made again from the site's rows.
inline constexpr const char* kDigestAgain = "SELECT meridal_digest_again($1)";

#define SITE_NEWER "(s.identity_at IS NULL OR excluded.identity_at >= s.identity_at)"
#define SITE_NEWER_TAKES(column) \
#column " = CASE WHEN " SITE_NEWER " THEN excluded." #column " ELSE s." #column " END"
// Records as arrays, one per column (text_array), as new rows: faster than kStoreRecords,
// and refused whole by the reading's key when any of them is there already.
inline constexpr const char* kInsertRecords =
    "INSERT INTO site_records (local_rowid, occurrence, employee_id, name, contact, temp, "
    "status, \"time\", \"date\", identity_at) "
    "SELECT r, o, e, n, c, t, st, ti, d, to_timestamp(m / 1000.0) FROM unnest($1::bigint[], "
    "$2::integer[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[], "
    "$9::text[], $10::bigint[]) AS u(r, o, e, n, c, t, st, ti, d, m)";
// The same, where rows may be there already: each goes in as a new row, or finds the
// row of its reading (sent before, at another rowid, or no longer at the station) and moves
// it to its rowid; the identity with the newer time stays, a station's identity without a
// time giving way to one with a time.
inline constexpr const char* kStoreRecords =
    "INSERT INTO site_records AS s (local_rowid, occurrence, employee_id, name, contact, temp, "
    "status, \"time\", \"date\", identity_at) "
    "SELECT r, o, e, n, c, t, st, ti, d, to_timestamp(m / 1000.0) FROM unnest($1::bigint[], "
    "$2::integer[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[], "
    "$9::text[], $10::bigint[]) AS u(r, o, e, n, c, t, st, ti, d, m) "
    "ON CONFLICT (station, \"date\", \"time\", temp, status, occurrence) DO UPDATE SET "
    "local_rowid = excluded.local_rowid, at_station = true, rowid_at_station = NULL, "
    SITE_NEWER_TAKES(employee_id) ", " SITE_NEWER_TAKES(name) ", " SITE_NEWER_TAKES(contact)
    ", " SITE_NEWER_TAKES(identity_at) " "
    "WHERE s.local_rowid <> excluded.local_rowid OR NOT s.at_station OR (" SITE_NEWER " AND "
    "(s.employee_id, s.name, s.contact, s.identity_at) IS DISTINCT FROM "
    "(excluded.employee_id, excluded.name, excluded.contact, excluded.identity_at))";
#undef SITE_NEWER_TAKES
#undef SITE_NEWER
// Rows the station no longer holds at these rowids with these DATEs and TIMEs ($1, $2, $3):
// kept, marked, and moved out of the way of the rowids the station uses.
inline constexpr const char* kMarkGone =
    "UPDATE site_records SET at_station = false, rowid_at_station = local_rowid, "
    "local_rowid = -4611686018427387904 - nextval('site_records_gone_rowid') "
    "WHERE station = session_user AND at_station AND (local_rowid, \"date\", \"time\") IN "
    "(SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[]))";

// A text as the site gets it. Valid UTF-8 without NUL goes as it is. Any other text goes
// with each backslash written \\ and each NUL and each byte that is not part of valid UTF-8
// written \xHH (two upper-case hex digits), from which its bytes can be read back exactly.
std::string site_text(std::string_view text);

// Texts as one parameter of an array of text: each as site_text gives it, quoted.
std::string text_array(const std::vector<std::string>& texts);
// Numbers as one parameter of an array of bigint; an empty optional is NULL.
std::string number_array(const std::vector<std::optional<std::int64_t>>& numbers);

// The site's records for the export, station by station, then by date and time. The date is
// dd-mm-yyyy text, so it is ordered by its year, month and day parts.
inline constexpr const char* kSiteRecordsSelect =
    "SELECT station, employee_id, name, contact, temp, status, \"time\", \"date\" "
    "FROM site_records ";
inline constexpr const char* kSiteRecordsOrder =
    " ORDER BY station, substr(\"date\", 7, 4), substr(\"date\", 4, 2), substr(\"date\", 1, 2), "
    "\"time\", local_rowid";
