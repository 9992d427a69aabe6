#pragma once
#include <string>

#include "site_view/pages.h"
#include "site_view/search_form.h"
#include "site_view/site_search.h"

// The search page: its form as it was filled in, what was wrong with it, or a page of hits,
// each hit's day and door linking to that door's day.

// hits only when the form's search ran.
Html search_page(const Viewer& viewer, const SearchForm& form, const SearchHits* hits);
