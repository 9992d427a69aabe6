// Open Log hands the chosen file to xdg-open; when there is no xdg-open, or it finds no program
// for the file, the operator is told what to install.
#include "shell/desktop_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// PATH holds only the test's folder while the test runs.
class OnlyThisPath {
 public:
  explicit OnlyThisPath(const fs::path& folder) : previous_(std::getenv("PATH")) {
    setenv("PATH", folder.c_str(), 1);
  }
  ~OnlyThisPath() { setenv("PATH", previous_.c_str(), 1); }

 private:
  std::string previous_;
};

// An xdg-open that notes the file it was given and ends with `exit_code`.
void fake_xdg_open(const fs::path& folder, int exit_code) {
  const fs::path script = folder / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf %s \"$1\" > \"" << (folder / "given").string()
                        << "\"\nexit " << exit_code << "\n";
  fs::permissions(script, fs::perms::owner_all);
}

// What the operator is told once xdg-open has ended. When nothing is expected, two seconds after
// xdg-open was given the file are waited for a message that should not come.
std::optional<QString> open_and_wait(const fs::path& folder, const QString& file,
                                     bool expect_told) {
  std::optional<QString> told;
  open_with_desktop(file, [&](const QString& text) { told = text; });
  pump_until([&] { return told || fs::exists(folder / "given"); }, 10000);
  pump_until([&] { return told.has_value(); }, expect_told ? 10000 : 2000);
  return told;
}

struct Case {
  int exit_code;
  const char* told_part;  // empty: nothing is said
};

TEST(DesktopOpen, SaysWhatToInstallWhenTheFileCannotBeOpened) {
  qt_app();
  const Case cases[] = {
      {0, ""},
      {3, "install the package libreoffice-calc or gnumeric"},
      {4, "install the package libreoffice-calc or gnumeric"},
      {2, "is not there any more"},
      {1, "xdg-open ended with 1"},
  };
  for (const Case& c : cases) {
    TempWorkDir folder;
    fake_xdg_open(folder.path(), c.exit_code);
    const QString file = QString::fromStdString((folder.path() / "16_12_2026.xlsx").string());
    OnlyThisPath path(folder.path());
    const std::optional<QString> told = open_and_wait(folder.path(), file, *c.told_part != '\0');
    std::ifstream given(folder.path() / "given");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(given), {}), file.toStdString());
    if (*c.told_part == '\0') {
      EXPECT_FALSE(told) << c.exit_code << ": " << told->toStdString();
    } else {
      ASSERT_TRUE(told) << c.exit_code;
      EXPECT_TRUE(told->startsWith("Cannot open " + file + ": ")) << told->toStdString();
      EXPECT_TRUE(told->contains(c.told_part)) << told->toStdString();
    }
  }
}

TEST(DesktopOpen, WithoutXdgOpenItNamesXdgUtilsAndASpreadsheetProgram) {
  qt_app();
  TempWorkDir folder;
  OnlyThisPath path(folder.path());
  const std::optional<QString> told = open_and_wait(folder.path(), "data_log/a.xlsx", true);
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->startsWith("Cannot open data_log/a.xlsx: ")) << told->toStdString();
  EXPECT_TRUE(told->contains("Install the package xdg-utils")) << told->toStdString();
  EXPECT_TRUE(told->contains("libreoffice-calc or gnumeric")) << told->toStdString();
}

}  // namespace
