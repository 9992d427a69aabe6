#pragma once
#include <string>
#include <system_error>

// Renames a SQLite file that cannot be read, with its journal, to
// <path>.unreadable-<seconds since 1970>[-n], synced into its folder, so a new file can take its
// place and the old one stays for a look. Returns the new name; failed tells when the file could
// not be moved.
std::string moved_aside(const std::string& path, std::error_code& failed);
