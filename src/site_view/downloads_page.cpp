#include "site_view/downloads_page.h"

#include "site_view/html.h"

namespace {

Html value_of(const std::string& value) {
  return Html::markup(" value=\"") + Html::text(value) + Html::markup("\"");
}

Html format_choice(const DownloadAsked& asked, const char* format, const char* words) {
  return Html::markup("<label><input type=\"radio\" name=\"format\" id=\"format-") +
         Html::text(format) + Html::markup("\" value=\"") + Html::text(format) +
         Html::markup("\"") + (asked.format == format ? Html::markup(" checked") : Html()) +
         Html::markup("> ") + Html::text(words) + Html::markup("</label>");
}

}  // namespace

Html downloads_page(const Viewer& viewer, const DownloadAsked& asked, const std::string& problem) {
  Html body;
  if (!problem.empty())
    body += Html::markup("<p class=\"problem\" id=\"problem\">") + Html::text(problem) +
            Html::markup("</p>");
  body +=
      Html::markup("<form method=\"get\" action=\"/range-download\" class=\"range\">") +
      site_field(viewer.sites) + Html::markup("<label>From ") +
      day_input("from", "from", shown_day(asked.from)) + Html::markup("</label><label>To ") +
      day_input("to", "to", shown_day(asked.to)) +
      Html::markup(
          "</label><label>Door <input name=\"door\" id=\"door\" maxlength=\"63\" "
          "placeholder=\"every door\"") +
      value_of(asked.door) + Html::markup("></label>") + format_choice(asked, "xlsx", "XLSX") +
      format_choice(asked, "csv", "CSV") +
      Html::markup(
          "<button id=\"download\">Download</button></form>"
          "<p class=\"hint\">The same cells as the day's XLSX, day after day, with the door in "
          "the first column, and after them who dealt with each HIGH reading, when and how; at "
          "most a year, of the doors your role may see. In the CSV a cell "
          "that starts with = + - or @ starts with a ' added, so that a spreadsheet shows it as "
          "text and never runs it as a formula.</p>");
  return page(viewer, "Download a range", body);
}
