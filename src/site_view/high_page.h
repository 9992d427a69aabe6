#pragma once
#include <string>
#include <vector>

#include "site_view/high_reads.h"
#include "site_view/pages.h"

// The page of a day's HIGH readings with their acknowledgements. Every text from the records
// is escaped; the acknowledging form carries the session's form token, as Sign out does.

// date is dd-mm-yyyy; a role that may not acknowledge is told so in words, and gets no form.
Html high_page(const Viewer& viewer, const std::string& date,
               const std::vector<HighReading>& readings, bool may_acknowledge);
