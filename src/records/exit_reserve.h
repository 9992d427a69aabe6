#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "common/record.h"

// Room kept on the disk beside the database, made at start-up while there is room, for the
// readings held in memory at the end of a run: a full disk cannot refuse a write into room a
// file already has. The next start takes what it holds into the spool first.
inline constexpr std::size_t kExitReserveBytes = 256 * 1024;

// "<database>.held".
std::string exit_reserve_path(const std::string& database_path);

// Makes the file kExitReserveBytes long with its room allocated, and empty; one that holds
// readings is left as it is. Throws std::runtime_error naming the file and the system's
// words.
void reserve_exit_room(const std::string& path);
// Whether the readings fit into the room the file has, after those it holds (false when
// there is no file).
bool fit_exit_room(const std::string& path, const std::vector<Record>& records);
// Writes the readings into the file, after those it holds, durably; throws std::runtime_error
// naming the file and the system's words (a full disk when they do not fit and the file cannot
// grow).
void write_exit_room(const std::string& path, const std::vector<Record>& records);
// The readings the file holds, as text in the format of text_spool_path's file (empty when
// it holds none or is missing); throws std::runtime_error when it cannot be read.
std::string exit_room_text(const std::string& path);
// Empties the file, durably; throws std::runtime_error.
void clear_exit_room(const std::string& path);
