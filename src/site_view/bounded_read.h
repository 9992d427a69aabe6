#pragma once
#include <optional>
#include <string>

#include "site/pg_connection.h"

// A read that may hold the role's connection at most most_ms: work runs in a read-only
// transaction under that statement_timeout. Nothing when it took too long; any other
// failure is thrown.
template <typename Work>
auto bounded_read(PgConnection& site, int most_ms, Work&& work) -> std::optional<decltype(work())> {
  site.execute("BEGIN READ ONLY");
  try {
    site.execute(("SET LOCAL statement_timeout = " + std::to_string(most_ms)).c_str());
    auto result = work();
    site.execute("COMMIT");
    return result;
  } catch (const SiteError& error) {
    try {
      site.execute("ROLLBACK");
    } catch (const SiteError&) {  // the first failure is the one to tell
    }
    if (!error.timed_out()) throw;
    return std::nullopt;
  }
}
