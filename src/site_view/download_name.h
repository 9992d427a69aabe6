#pragma once
#include <string>

#include "site_view/date_range.h"

// A range download's file name, after the site, the doors and the range, such as
// "site_door007_01_12_2026_to_31_12_2026.xlsx" or "site_all_doors_30_12_2026.csv"; and the
// Content-Disposition that gives it to the browser.

// door empty: every door. extension without its dot. Each character that is not safe in a
// file name (/ \ : * ? " < > |, control characters, spaces) is '_', and it never starts with
// a dot; letters beyond ASCII stay.
std::string download_file_name(const std::string& site, const std::string& door,
                               const DateRange& range, const std::string& extension);
// attachment with the name twice: filename= for old browsers, each character beyond ASCII
// as '_', and filename*= (RFC 8187) in UTF-8, percent-encoded.
std::string attachment_disposition(const std::string& file_name);
