#pragma once
#include <string>

#include "site_view/download_form.h"
#include "site_view/pages.h"

// The page that asks for a range download: the days, a door or every door, XLSX or CSV;
// with problem above it when the last one could not be made.
Html downloads_page(const Viewer& viewer, const DownloadAsked& asked, const std::string& problem);
