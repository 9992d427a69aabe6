#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The station's own diagnostic lines: for support, never an interface. They never carry the
// Wi-Fi password, command text or bytes, or anyone's identity; readings only as band counts,
// but for the time and temperature of each reading a closing station could keep nowhere.
// Each line goes to stdout when stdout is a terminal, and to the station log once it is open.
enum class Subsystem { StartUp, Link, Store, Export, Site };
enum class Level { Info, Warning, Error };

// Thread-safe; never blocks on disk and never throws.
void diagnostic(Level level, Subsystem subsystem, std::string_view text);

inline void log_info(Subsystem subsystem, std::string_view text) {
  diagnostic(Level::Info, subsystem, text);
}
inline void log_warning(Subsystem subsystem, std::string_view text) {
  diagnostic(Level::Warning, subsystem, text);
}
inline void log_error(Subsystem subsystem, std::string_view text) {
  diagnostic(Level::Error, subsystem, text);
}

// A noisy event, such as garbage from the device: the first one after a quiet minute gets its
// line at once, later ones one summary line a minute with their count, so a flood cannot fill
// the disk. Events are told apart by subsystem and text.
void log_counted(Level level, Subsystem subsystem, std::string_view what, std::uint64_t events = 1);

// Where the station log lives, relative to the working folder.
inline constexpr const char* kStationLogPath = "logs/station.log";
// Rotation: a new file at this size, and this many files in all.
inline constexpr std::size_t kStationLogFileBytes = 1024 * 1024;
inline constexpr std::size_t kStationLogFiles = 5;

// Opens the station log in the working folder and writes lines to it from a background thread
// from then on. When it cannot be opened the station goes on without it and says so once on
// stderr; returns whether it is open. A program that never opens it writes to a terminal only.
bool open_station_log();

// Writes every line still queued and every summary still waiting, and closes the log; later
// lines go to the terminal only. Called before the process ends without unwinding.
void close_station_log();
// As close_station_log, with text as the log's last line, after every summary still waiting:
// why the station ended is what a reader of the log finds at its end.
void close_station_log_with(Level level, Subsystem subsystem, std::string_view text);
