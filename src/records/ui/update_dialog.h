#pragma once
#include <string>

// Opens a new Update dialog for the record table's focused row, whose record is in the file
// at database_path; with site_in_use the change is also noted for the site server.
void open_update_window(const std::string& database_path, bool site_in_use);
