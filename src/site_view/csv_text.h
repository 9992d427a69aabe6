#pragma once
#include <string>
#include <string_view>
#include <vector>

// CSV as RFC 4180 has it: cells separated by commas, lines ended by CR LF, a cell holding a
// comma, a quote, CR or LF in quotes with its quotes doubled. A spreadsheet would run a cell
// that starts with = + - @ (or a tab or CR) as a formula, so such a cell starts with a ' and
// shows as the text it was.

std::string csv_cell(std::string_view text);
// The cells as one line, its CR LF included.
std::string csv_line(const std::vector<std::string>& cells);
