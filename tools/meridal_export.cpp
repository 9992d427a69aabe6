// meridal-export: the History window's Export and Export All from the command line, for a
// nightly cron job or a backup. It needs no display.
//
//   meridal-export [--date dd-mm-yyyy | --all] [--db PATH] [--out FOLDER]
//   meridal-export --site [--conninfo STRING] [--date dd-mm-yyyy | --all] [--out FOLDER]
//
// Exit codes: 0 the file is written, 1 no records ("No data Found"), 2 anything failed.

#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/date_time_text.h"
#include "common/station_folder.h"
#include "history/export_records.h"
#include "history/site_export.h"
#include "site/pg_connection.h"
#include "site/site_conf.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitNoData = 1;
constexpr int kExitFailure = 2;

constexpr const char* kDatePattern = "dd-MM-yyyy";

struct Options {
  std::string date;  // names the file; without --all it also picks the records
  bool all = false;
  std::string database = "Mydatabase1.db";
  std::string folder = kExportFolder;
  bool database_given = false;
  bool folder_given = false;
  bool site = false;     // every station's records from the site server
  std::string conninfo;  // the site's; empty: the one in site.conf
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A real day written as the History window writes it.
bool is_picked_date(const QString& text) {
  const QDate date = QDate::fromString(text, kDatePattern);
  return date.isValid() && date.toString(kDatePattern) == text;
}

std::string local_path(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Nothing when help was asked for and shown.
std::optional<Options> parse_options(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Exports the station's records to FOLDER/dd_mm_yyyy.xlsx, as the History window does.\n"
      "Without --db, when the current folder holds no Mydatabase1.db, it reads the station's\n"
      "own in $XDG_DATA_HOME/meridal-station (by default ~/.local/share/meridal-station) and\n"
      "writes into its data_log. Files it makes are readable by the user only.\n"
      "Exit codes: 0 written, 1 no records found, 2 failed.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption date("date", "The records of this day (default: today).", "dd-mm-yyyy");
  const QCommandLineOption all("all", "Every record, into the file named after today.");
  const QCommandLineOption database(
      "db", "The records file (default: ./Mydatabase1.db, else the station's own).", "PATH");
  const QCommandLineOption folder(
      "out", "Where the file goes (default: data_log beside the records file read by default).",
      "FOLDER");
  const QCommandLineOption site("site",
                                "Every station's records from the site server named in "
                                "./site.conf, with a first column STATION.");
  const QCommandLineOption conninfo("conninfo",
                                    "The site server's libpq connection string "
                                    "(default: the one in ./site.conf), without a "
                                    "password: that goes in ~/.pgpass.",
                                    "STRING");
  parser.addOptions({help, date, all, database, folder, site, conninfo});

  if (!parser.parse(arguments)) throw UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return std::nullopt;
  }
  if (!parser.positionalArguments().isEmpty())
    throw UsageError("unexpected argument " +
                     parser.positionalArguments().constFirst().toStdString());
  if (parser.isSet(date) && parser.isSet(all))
    throw UsageError("--date and --all exclude each other");
  if (parser.isSet(site) && parser.isSet(database))
    throw UsageError("--site and --db exclude each other");
  if (parser.isSet(conninfo) && !parser.isSet(site)) throw UsageError("--conninfo needs --site");

  Options options;
  options.date = today_text();
  if (parser.isSet(date)) {
    const QString text = parser.value(date);
    if (!is_picked_date(text))
      throw UsageError("--date wants a day as dd-mm-yyyy, not \"" + text.toStdString() + "\"");
    options.date = text.toStdString();
  }
  options.all = parser.isSet(all);
  options.database_given = parser.isSet(database);
  options.folder_given = parser.isSet(folder);
  if (options.database_given) options.database = local_path(parser.value(database));
  if (options.folder_given) options.folder = local_path(parser.value(folder));
  options.site = parser.isSet(site);
  options.conninfo = parser.value(conninfo).toStdString();
  // Refused before connecting, and never echoed: the command line shows in ps to every user.
  if (const auto problem = conninfo_problem(options.conninfo))
    throw UsageError("--conninfo cannot be used, " + *problem);
  return options;
}

// Run outside the station's working folder and not told which file to read, it reads the
// station's, where the launcher keeps it, and writes into that folder's data_log unless told
// otherwise; it says which file it read, as that is not the one in the current folder.
void use_station_folder_unless_here(Options& options) {
  std::error_code ignored;
  if (options.database_given || std::filesystem::exists(options.database, ignored)) return;
  const std::optional<std::string> station =
      station_working_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!station) return;
  options.database = *station + "/" + options.database;
  if (!options.folder_given) options.folder = *station + "/" + options.folder;
  std::fprintf(stderr, "meridal-export: reading %s\n", options.database.c_str());
}

// On a terminal a large export redraws one line as it goes; elsewhere it stays quiet.
class TerminalProgress {
 public:
  explicit TerminalProgress(std::string path) : path_(std::move(path)) {}
  ~TerminalProgress() {
    if (shown_) std::fputc('\n', stderr);
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  ExportProgress start(std::size_t total) {
    if (!shows_progress(total) || !isatty(STDERR_FILENO)) return {};
    return progress_steps(total, [this, total](std::size_t shown) {
      std::fprintf(stderr, "\rWriting %s: %zu of %zu records", path_.c_str(), shown, total);
      std::fflush(stderr);
      shown_ = true;
    });
  }

 private:
  std::string path_;
  bool shown_ = false;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "meridal-export: %s\n", message.c_str());
  return kExitFailure;
}

int run_export(const Options& options) {
  const std::string path = export_file(options.folder, options.date);
  const RecordSource source =
      options.all ? every_record(options.database) : date_records(options.database, options.date);
  try {
    std::size_t written = 0;
    {
      TerminalProgress progress(path);
      written = export_records(options.folder, options.date, source,
                               [&](std::size_t total) { return progress.start(total); });
    }
    if (written > 0) return kExitWritten;
    std::fputs("No data Found\n", stderr);
    return kExitNoData;
  } catch (const StoreError& error) {
    return fail(export_store_failure(options.database, path, error));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// The site server's connection string: given, or from site.conf, which is refused, as the
// station refuses it, when it holds a password or libpq cannot read it.
std::string site_conninfo(const Options& options) {
  if (!options.conninfo.empty()) return options.conninfo;
  const SiteConf conf = read_usable_site_conf(kSiteConfFile);
  if (conf.state == SiteConf::State::Absent)
    throw UsageError(std::string("--site needs ") + kSiteConfFile + " or --conninfo");
  if (conf.state == SiteConf::State::Invalid)
    throw UsageError(std::string(kSiteConfFile) + " cannot be used, " + conf.problem);
  return conf.conninfo;
}

int run_site_export(const Options& options) {
  const std::string path = export_file(options.folder, options.date);
  try {
    const std::string conninfo = site_conninfo(options);
    std::size_t written = 0;
    {
      TerminalProgress progress(path);
      written = export_site_records(
          conninfo, options.all ? std::nullopt : std::optional(options.date), options.folder,
          options.date, [&](std::size_t total) { return progress.start(total); });
    }
    if (written > 0) return kExitWritten;
    std::fputs("No data Found\n", stderr);
    return kExitNoData;
  } catch (const SiteError& error) {
    return fail("the site server: " + std::string(error.what()));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Health data: what it makes is its user's only; files already there keep their modes.
  umask(077);
  const QCoreApplication application(argc, argv);
  try {
    std::optional<Options> options = parse_options(QCoreApplication::arguments());
    if (!options) return kExitWritten;
    if (options->site) return run_site_export(*options);
    use_station_folder_unless_here(*options);
    return run_export(*options);
  } catch (const UsageError& error) {
    return fail(std::string(error.what()) + "\nTry meridal-export --help.");
  }
}
