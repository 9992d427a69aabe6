// meridal-export --site against a real PostgreSQL, read back cell by cell.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "common/date_time_text.h"
#include "history/export_records.h"
#include "history/history_test_support.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

// How one run of the export program ended and what it wrote to stderr.
struct Ran {
  int exit_code = -1;
  std::string err;
};

Ran run_export(const std::string& arguments) {
  // The shell splits the arguments, so callers quote a conninfo with its spaces. err.txt is
  // overwritten by each run.
  const std::string command = std::string(MERIDAL_EXPORT_PATH) + " " + arguments + " 2>err.txt";
  const int status = std::system(command.c_str());
  std::ostringstream err;
  err << std::ifstream("err.txt").rdbuf();
  // A run that did not exit normally gives -1, which no expected exit code can match.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
}

// A row as the station with this role stores it at the site.
void store_as(const std::string& station, int rowid, const std::string& time,
              const std::string& date, const std::string& name) {
  // The connection is made under the station's own role and the INSERT names no station, so the
  // STATION column of the export has to come from the role.
  PgConnection door(server().conninfo(station));
  // Every parameter is passed as text and cast in the SQL: rowid 2 is stored as local_rowid 2 and
  // employee_id E2.
  door.execute(
      "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "
      "\"time\", \"date\") "
      "VALUES ($1::bigint, 'E' || $1::text, $2, 'C', '36.6°C', 'NORMAL', $3, $4)",
      {std::to_string(rowid), name, time, date});
}

using Rows = std::vector<std::vector<std::string>>;
const std::vector<std::string> kHeader = {"STATION",     "EMPLOYEE_ID", "NAME", "CONTACT",
                                          "TEMPERATURE", "STATUS",      "TIME", "DATE"};

// The exported form of a row from store_as. The fixed contact, temperature and status must stay
// equal to those in its INSERT.
std::vector<std::string> row(const std::string& station, int rowid, const std::string& name,
                             const std::string& time, const std::string& date) {
  return {station, "E" + std::to_string(rowid), name, "C", "36.6°C", "NORMAL", time, date};
}

class SiteExport : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_site();
    // A skip or fatal failure inside prepare_site returns only from that function, so it is
    // checked here before the server is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    empty_site();
    // Stored out of order: the export orders by station, then day (not text), then time.
    store_as("door2", 1, "09:00:00", "05-03-2024", "Dee");
    store_as("door1", 2, "10:00:00", "05-03-2024", "Bea");
    // The markup characters and quotes must come back unchanged from the XML inside the workbook.
    store_as("door1", 1, "08:00:00", "05-03-2024", "Al <&> \"x\"");
    store_as("door1", 3, "07:00:00", "04-04-2023", "Cy");
    store_as("door1", 4, "07:00:00", "01-01-2025", "Ed");
  }
  TempWorkDir dir_;
  // In single quotes for the shell, as a conninfo is several key=value pairs with spaces between
  // them.
  std::string reader_ = "--conninfo '" + server().conninfo("office") + "'";
};

TEST_F(SiteExport, OneDayOfEveryStationWithItsStationFirst) {
  const Ran ran = run_export("--site " + reader_ + " --date 05-03-2024 --out out");
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const auto book = history_test::read_xlsx("out/05_03_2024.xlsx");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].rows,
            (Rows{kHeader, row("door1", 1, "Al <&> \"x\"", "08:00:00", "05-03-2024"),
                  row("door1", 2, "Bea", "10:00:00", "05-03-2024"),
                  row("door2", 1, "Dee", "09:00:00", "05-03-2024")}));
  // Times, dates and temperatures must be stored as text too, not turned into numbers.
  EXPECT_TRUE(book.sheets[0].non_text_cells.empty());
}

TEST_F(SiteExport, AllFromSiteConfOrderedByDayNotByText) {
  std::ofstream("site.conf") << "conninfo = " << server().conninfo("office") << "\n";
  const Ran ran = run_export("--site --all --out out");
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  const auto book = history_test::read_xlsx(export_file("out", today_text()));
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].rows, (Rows{kHeader, row("door1", 3, "Cy", "07:00:00", "04-04-2023"),
                                       row("door1", 1, "Al <&> \"x\"", "08:00:00", "05-03-2024"),
                                       row("door1", 2, "Bea", "10:00:00", "05-03-2024"),
                                       row("door1", 4, "Ed", "07:00:00", "01-01-2025"),
                                       row("door2", 1, "Dee", "09:00:00", "05-03-2024")}));
}

TEST_F(SiteExport, ExitCodesAsForTheLocalExport) {
  Ran ran = run_export("--site " + reader_ + " --date 06-03-2024 --out out");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_NE(ran.err.find("No data Found"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("out/06_03_2024.xlsx"));
  // A station sees only its own rows.
  ran = run_export("--site --conninfo '" + server().conninfo("door2") + "' --all --out mine");
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(history_test::read_xlsx(export_file("mine", today_text())).sheets[0].rows,
            (Rows{kHeader, row("door2", 1, "Dee", "09:00:00", "05-03-2024")}));
  ran = run_export("--site --date 05-03-2024 --out out");
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.err.find("site.conf"), std::string::npos) << ran.err;
  ran = run_export("--site --conninfo '" + server().conninfo("nobody") + "' --all --out out");
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.err.find("could not connect"), std::string::npos) << ran.err;
  // A site.conf holding a password is refused, as the station refuses it.
  std::ofstream("site.conf") << "conninfo = " << server().conninfo("office")
                             << " password=office-secret\n";
  ran = run_export("--site --all --out out");
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_NE(ran.err.find("holds a password"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("office-secret"), std::string::npos) << ran.err;
}

// The command line shows in ps to every user: a string holding a password, or one that
// could be misread as holding it, is refused before connecting and never echoed.
TEST_F(SiteExport, ConninfoWithAPasswordIsRefused) {
  struct Case {
    std::string conninfo, secret, told;
  };
  const std::string pgpass = "the connection string holds a password; put it in ~/.pgpass";
  const Case cases[] = {
      // Would work if let through: office's real password.
      {server().conninfo("office") + " password=office-secret", "office-secret", pgpass},
      {"postgresql://door1:secret@host/site", "secret", pgpass},
      {"postgresql://door1:hunt/er2@host/site", "hunt/er2", "in ~/.pgpass"},
      {"host=db password hunter2", "hunter2", "cannot read the connection string"},
  };
  for (const Case& c : cases) {
    const Ran ran = run_export("--site --conninfo '" + c.conninfo + "' --all --out out");
    EXPECT_EQ(ran.exit_code, 2) << c.conninfo;
    EXPECT_NE(ran.err.find("--conninfo cannot be used, "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(c.told), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find(c.secret), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists("out")) << c.conninfo;
  }
}

}  // namespace
