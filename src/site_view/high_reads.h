#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// HIGH readings and their acknowledgements, read and written through the signed-in role's
// own connection, so row-level security decides which readings it sees and may acknowledge.

class PgConnection;

// What names one reading at the site for good: the identity that survives a station's
// renumbering of its rows (the status is HIGH).
struct ReadingKey {
  std::string station;
  std::string date;  // dd-mm-yyyy, as stored
  std::string time;
  std::string temp;
  int occurrence = 0;
};

struct Acknowledgement {
  std::string role;
  std::time_t at = 0;
  std::string note;
};

struct HighReading {
  std::string site;  // the reading's site: head office holds many
  ReadingKey key;
  std::string employee_id;
  std::string name;
  std::string contact;
  std::optional<Acknowledgement> acknowledged;
};

// Joins each reading of site_records r to its acknowledgement a, when there is one; by the
// site too, since head office holds every site's.
inline constexpr const char* kAcknowledgementJoin =
    " LEFT JOIN site_acknowledgements a ON a.site = r.site AND a.station = r.station "
    "AND a.\"date\" = r.\"date\" "
    "AND a.\"time\" = r.\"time\" AND a.temp = r.temp AND a.status = r.status "
    "AND a.occurrence = r.occurrence ";

// How many HIGH readings a page or an event lists at most, newest first.
inline constexpr int kHighPageRows = 1000;
inline constexpr int kHighAlerts = 20;
// The longest note, in characters; the site's table holds the same bound.
inline constexpr std::size_t kLongestNote = 500;

// The day's HIGH readings with their acknowledgements, newest first by reading time, of the
// picked site (empty: every site the role reads).
std::vector<HighReading> high_readings_of(PgConnection& site, const std::string& date, int limit,
                                          const std::string& picked);

// The day's HIGH readings that no one acknowledged yet, newest first, and how many they are.
struct Unacknowledged {
  std::vector<HighReading> newest;
  int total = 0;
};
Unacknowledged unacknowledged_high(PgConnection& site, const std::string& date,
                                   const std::string& picked);
// Its statement ($1 the day, $2 how many, $3 the picked site or ''), prepared as
// "unacknowledged_high"; for the bench.
const std::string& unacknowledged_high_sql();

// Whether the role may acknowledge: a reader that is no door's role.
bool may_acknowledge(PgConnection& site);

enum class AcknowledgeOutcome { Stored, AlreadyDone, NoSuchReading };
// Stores the role's acknowledgement of the reading in a read-write transaction of its own.
AcknowledgeOutcome acknowledge(PgConnection& site, const ReadingKey& reading,
                               const std::string& note);
