#include "site_view/downloads_page.h"

#include "site_view/web_text.h"

namespace {

std::string value_of(const std::string& value) { return " value=\"" + html_escaped(value) + "\""; }

std::string format_choice(const DownloadAsked& asked, const char* format, const char* words) {
  return std::string("<label><input type=\"radio\" name=\"format\" id=\"format-") + format +
         "\" value=\"" + format + "\"" + (asked.format == format ? " checked" : "") + "> " + words +
         "</label>";
}

}  // namespace

std::string downloads_page(const Viewer& viewer, const DownloadAsked& asked,
                           const std::string& problem) {
  std::string body;
  if (!problem.empty())
    body += "<p class=\"problem\" id=\"problem\">" + html_escaped(problem) + "</p>";
  body += "<form method=\"get\" action=\"/range-download\" class=\"range\">" +
          site_field(viewer.sites) + "<label>From " +
          day_input("from", "from", shown_day(asked.from)) + "</label><label>To " +
          day_input("to", "to", shown_day(asked.to)) +
          "</label><label>Door <input name=\"door\" id=\"door\" maxlength=\"63\" "
          "placeholder=\"every door\"" +
          value_of(asked.door) + "></label>" + format_choice(asked, "xlsx", "XLSX") +
          format_choice(asked, "csv", "CSV") +
          "<button id=\"download\">Download</button></form>"
          "<p class=\"hint\">The same cells as the day's XLSX, day after day, with the door in "
          "the first column, and after them who dealt with each HIGH reading, when and how; at "
          "most a year, of the doors your role may see. In the CSV a cell "
          "that starts with = + - or @ starts with a ' added, so that a spreadsheet shows it as "
          "text and never runs it as a formula.</p>";
  return page(viewer, "Download a range", body);
}
