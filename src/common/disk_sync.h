#pragma once
#include <filesystem>

// Flushes the file, or the folder's entries, to the disk; whether it did (errno tells why
// not). An empty path is the working folder.
bool sync_to_disk(const std::filesystem::path& path, bool folder);
// Flushes the entries of the folder path lies in, so that a file made, renamed or removed
// there survives a power cut.
bool sync_folder_of(const std::filesystem::path& path);
