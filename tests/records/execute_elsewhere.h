#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace records_test {

// Statements on a connection of the test's own, as another program or a hand edit would run.
inline void execute_elsewhere(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(result, SQLITE_OK) << message;
}

}  // namespace records_test
