#pragma once
#include <map>
#include <optional>
#include <string>

#include "site_view/date_range.h"

// What a range download was asked, from its query: the first and last day (from, to:
// yyyy-mm-dd), the door (door; empty: every door), the site (site; empty: every site) and the
// kind of file (format: xlsx or csv).

struct DownloadAsked {
  std::string from;
  std::string to;
  std::string door;
  std::string site;
  std::string format = "xlsx";
};

struct DownloadForm {
  DownloadAsked asked;
  std::optional<DateRange> range;  // when the download can run
  std::string problem;             // otherwise, what to tell
};

// today is the records' dd-mm-yyyy of the view's today: the form's first look shows it.
DownloadForm read_download_form(const std::map<std::string, std::string>& query,
                                const std::string& today);
