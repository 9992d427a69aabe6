#pragma once
#include <optional>
#include <string>

// Checks of the TLS key file named in view.conf, in words for the log. The key is to be
// readable by its owner and the group meridal-site-view, and by no one else.

// What is wrong with the key file's permissions: others may read or change it, or its group
// may change it. Nothing when they are as they should be, or when the file cannot be looked
// at (reading it then fails, and key_file_unreadable_reason says why).
std::optional<std::string> key_file_warning(const std::string& path);

// Why this process cannot read the file ("no such file", "permission denied: ..."); empty when
// it can.
std::string key_file_unreadable_reason(const std::string& path);
