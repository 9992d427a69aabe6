#include "site/site_sql.h"

namespace {

void append_escaped(std::string& line, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
}

}  // namespace

std::string copy_line(const StoredRecord& stored) {
  const Record& r = stored.record;
  std::string line = std::to_string(stored.rowid);
  for (const std::string* text :
       {&r.employee_id, &r.name, &r.contact, &r.temp, &r.status, &r.time, &r.date}) {
    line += '\t';
    append_escaped(line, *text);
  }
  line += '\n';
  return line;
}
