#pragma once
#include <string_view>

// The station's own diagnostic lines: for support, never an interface. They never carry the
// Wi-Fi password, command text or bytes, or anyone's identity.
enum class Subsystem { StartUp, Link, Store, Export };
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
