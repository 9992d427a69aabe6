/*
 * Builds sample records, fills a database in bulk and turns an exported .xlsx back into rows of
 * strings, so that tests can compare stored and exported data directly. Reading starts in
 * read_xlsx, which calls the unzip program for the listing and the XML parts, cuts out tags and
 * attributes by plain string search and collects the cells in a Workbook. It is no general XML
 * parser: it depends on tags being spelled the way the searches expect. Rows, fields and
 * kHeaderRow share one column order, which makes whole rows comparable.
 */
#pragma once
// Helpers shared by the history tests: records to store, and an XLSX reader that unzips the
// written file and reads the sheet XML back cell by cell.
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/record.h"

namespace history_test {

// The date comes before the status here so that the status can have a default; the Record itself
// is filled with the status ahead of time and date.
inline Record make_record(std::string employee_id, std::string temp, std::string time,
                          std::string date, std::string status = "NORMAL") {
  return Record{std::move(employee_id), "NAME",          "CONTACT",      std::move(temp),
                std::move(status),      std::move(time), std::move(date)};
}

inline std::vector<std::string> fields(const Record& r) {
  return {r.employee_id, r.name, r.contact, r.temp, r.status, r.time, r.date};
}

// Upper case, unlike the headings of the window's own table, such as Employee_ID.
inline const std::vector<std::string> kHeaderRow = {"EMPLOYEE_ID", "NAME", "CONTACT", "TEMPERATURE",
                                                    "STATUS",      "TIME", "DATE"};

// Appends count records of the date in one transaction, straight through the engine, so that
// large exports are quick to set up; record i has the temperature text "i".
inline void store_many(const std::string& database, int count, const std::string& date) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
  // Without this SQLite would commit after each insert, 50,001 times for the largest test.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO device_data "
                     "VALUES('GUEST','NAME','CONTACT',?,'NORMAL','10:00:00',?)",
                     -1, &insert, nullptr);
  // A failed prepare leaves insert null, so the loop is skipped; later the first failing step ends
  // it.
  bool stored = insert != nullptr;
  for (int i = 0; stored && i < count; ++i) {
    const std::string temp = std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the binding outlives temp, which dies with
    // each pass.
    sqlite3_bind_text(insert, 1, temp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, date.c_str(), -1, SQLITE_TRANSIENT);
    stored = sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement takes new bindings only after a reset.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Without the COMMIT, closing the connection rolls back, so a failed run adds no rows.
  stored = stored && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!stored) throw std::runtime_error("storing many records failed");
}

// Names of the entries in the folder, sorted; empty when it does not exist.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string run_unzip(const std::string& arguments) {
  const std::string command = "unzip " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run unzip");
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A part that is not in the archive makes unzip exit with an error, so it throws here instead of
  // reading as empty text.
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("unzip " + arguments + " failed");
  return out;
}

// Replaced text is not scanned again: "&amp;lt;" becomes "&lt;" and not "<". Unknown entities stay
// as they are.
inline std::string unescape_xml(const std::string& text) {
  static const std::map<std::string, char> entities = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : entities) {
        if (text.compare(i, entity.size(), entity) == 0) {
          out += character;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The concatenated texts of every <t> element in fragment.
inline std::string text_elements(const std::string& fragment) {
  std::string text;
  std::size_t at = 0;
  while ((at = fragment.find("<t", at)) != std::string::npos) {
    const std::size_t open_end = fragment.find('>', at);
    // The search also hits longer names that start with t; a real one goes on with '>' or with a
    // space before its attributes.
    if (fragment[at + 2] != '>' && fragment[at + 2] != ' ') {  // not a <t> tag
      at = open_end;
      continue;
    }
    const std::size_t close = fragment.find("</t>", open_end);
    text += unescape_xml(fragment.substr(open_end + 1, close - open_end - 1));
    at = close + 4;
  }
  return text;
}

// The space in the key keeps a short name such as "r" from matching the end of a longer one. A
// missing attribute and an empty one both give "".
inline std::string attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return tag.substr(begin, tag.find('"', begin) - begin);
}

struct Sheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // rows[0] is row 1; missing cells are ""
  std::vector<std::string> non_text_cells;     // refs of cells that are not plain text cells
  bool has_column_widths = false;
};

// Sheets stand in the order in which xl/workbook.xml names them.
struct Workbook {
  std::vector<Sheet> sheets;
};

// Reads every sheet of an .xlsx back, resolving inline and shared strings alike.
inline Workbook read_xlsx(const std::string& file) {
  // The shared strings part is optional, and asking unzip for an absent one would throw, so the
  // listing is checked first.
  const std::string listing = run_unzip("-Z1 '" + file + "'");
  std::vector<std::string> shared;
  if (listing.find("xl/sharedStrings.xml") != std::string::npos) {
    const std::string xml = run_unzip("-p '" + file + "' xl/sharedStrings.xml");
    for (std::size_t at = 0; (at = xml.find("<si>", at)) != std::string::npos;) {
      const std::size_t end = xml.find("</si>", at);
      // One entry per si element, even with several text runs, keeps positions equal to the
      // indexes that cells refer to.
      shared.push_back(text_elements(xml.substr(at, end - at)));
      at = end;
    }
  }
  Workbook workbook;
  const std::string book = run_unzip("-p '" + file + "' xl/workbook.xml");
  for (std::size_t at = 0; (at = book.find("<sheet ", at)) != std::string::npos; ++at) {
    Sheet sheet;
    sheet.name = attribute(book.substr(at, book.find('>', at) - at), "name");
    workbook.sheets.push_back(sheet);
  }
  for (std::size_t index = 0; index < workbook.sheets.size(); ++index) {
    Sheet& sheet = workbook.sheets[index];
    // Takes the parts to be numbered in workbook order: the first sheet named is sheet1.xml.
    const std::string xml =
        run_unzip("-p '" + file + "' xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
    sheet.has_column_widths = xml.find("<cols>") != std::string::npos;
    for (std::size_t at = 0; (at = xml.find("<c ", at)) != std::string::npos;) {
      const std::size_t tag_end = xml.find('>', at);
      const std::string tag = xml.substr(at, tag_end - at + 1);
      const std::string ref = attribute(tag, "r");
      std::size_t column = 0, letters = 0;
      // Letters count in base 26 with A as 1: "AB12" gives 1, then 1 * 26 + 2 = 28, and leaves
      // "12" as the row.
      while (letters < ref.size() && std::isalpha(static_cast<unsigned char>(ref[letters])))
        column = column * 26 + static_cast<std::size_t>(ref[letters++] - 'A' + 1);
      const std::size_t row = std::stoul(ref.substr(letters));
      std::string value;
      // A self-closing cell has no end tag; looking for one would swallow the next cell.
      const bool empty = tag[tag.size() - 2] == '/';
      const std::size_t cell_end = empty ? tag_end : xml.find("</c>", tag_end);
      const std::string body = empty ? "" : xml.substr(tag_end + 1, cell_end - tag_end - 1);
      const std::string type = attribute(tag, "t");
      if (type == "inlineStr") {
        value = text_elements(body);
      } else if (type == "s") {
        const std::size_t v = body.find("<v>");
        value = shared.at(std::stoul(body.substr(v + 3)));
      }
      // A style attribute counts too, so an empty list means unstyled text cells throughout.
      if ((type != "inlineStr" && type != "s") || !attribute(tag, "s").empty())
        sheet.non_text_cells.push_back(ref);
      // Cells left out of the XML become "": B3 alone gives three rows, the last with two cells.
      if (sheet.rows.size() < row) sheet.rows.resize(row);
      auto& cells = sheet.rows[row - 1];
      if (cells.size() < column) cells.resize(column);
      cells[column - 1] = value;
      at = cell_end;
    }
  }
  return workbook;
}

}  // namespace history_test
