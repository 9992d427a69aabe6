#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// One stored reading: seven texts in the order of the table, the record table and the spreadsheet.
struct Record {
  std::string employee_id;
  std::string name;
  std::string contact;
  std::string temp;
  std::string status;
  std::string time;
  std::string date;
  bool operator==(const Record&) const = default;
};

// A record together with the engine's rowid, the key an identity update goes by.
struct StoredRecord {
  std::int64_t rowid = 0;
  Record record;
  bool operator==(const StoredRecord&) const = default;
};

// A record's seven texts without copies, valid as long as what they view.
struct RecordView {
  std::string_view employee_id, name, contact, temp, status, time, date;
  static RecordView of(const Record& r) {
    return {r.employee_id, r.name, r.contact, r.temp, r.status, r.time, r.date};
  }
};

inline constexpr const char* kGuest = "GUEST";
inline constexpr const char* kNamePlaceholder = "NAME";
inline constexpr const char* kContactPlaceholder = "CONTACT";
