#pragma once
#include <map>
#include <optional>
#include <string>

#include "site_view/high_reads.h"

// POST /acknowledge's fields: the reading's key as the HIGH page's form carries it, and the
// supervisor's note of what was done.

struct AcknowledgeForm {
  ReadingKey reading;
  std::string note;
};

// Nothing when a field of the key is missing or broken (the date a real dd-mm-yyyy), or the note is
// longer than kLongestNote characters, not UTF-8, or holds a control character other than a tab or
// a line break.
std::optional<AcknowledgeForm> read_acknowledge_form(
    const std::map<std::string, std::string>& fields);
