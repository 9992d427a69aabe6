// The TLS key file's checks, on real files in a temporary folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "site_view/tls_key_file.h"
#include "support/temp_dir.h"

namespace {

std::string key_with_mode(const TempWorkDir& dir, mode_t mode) {
  const std::string path = (dir.path() / "view.key").string();
  std::ofstream(path) << "-----BEGIN PRIVATE KEY-----\n";
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

TEST(TlsKeyFile, WarnsWhenOthersMayReadOrChangeIt) {
  struct Case {
    mode_t mode;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {0600, ""},
      {0640, ""},
      {0400, ""},
      {0440, ""},
      {0644, "can be read by every user of this machine"},
      {0604, "can be read by every user of this machine"},
      {0666, "can be read by every user of this machine"},
      {0642, "can be changed by every user of this machine"},
      {0660, "can be changed by its group"},
      {0620, "can be changed by its group"},
  };
  TempWorkDir dir;
  for (const Case& c : cases) {
    const std::string path = key_with_mode(dir, c.mode);
    const std::optional<std::string> warning = key_file_warning(path);
    if (c.warning.empty()) {
      EXPECT_FALSE(warning.has_value()) << std::oct << c.mode << ": " << warning.value_or("");
      continue;
    }
    ASSERT_TRUE(warning.has_value()) << std::oct << c.mode;
    EXPECT_NE(warning->find(c.warning), std::string::npos) << *warning;
    EXPECT_NE(warning->find(path), std::string::npos) << *warning;
    char mode_text[8];
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_NE(warning->find(mode_text), std::string::npos) << *warning;
  }
}

TEST(TlsKeyFile, NoWarningForAFileThatIsNotThere) {
  TempWorkDir dir;
  EXPECT_FALSE(key_file_warning((dir.path() / "missing.key").string()).has_value());
}

TEST(TlsKeyFile, SaysWhyItCannotBeRead) {
  TempWorkDir dir;
  const std::string readable = key_with_mode(dir, 0640);
  EXPECT_EQ(key_file_unreadable_reason(readable), "");
  EXPECT_EQ(key_file_unreadable_reason((dir.path() / "missing.key").string()), "no such file");
  EXPECT_EQ(key_file_unreadable_reason(dir.path().string()), "it is a folder, not a file");
  EXPECT_EQ(key_file_unreadable_reason(readable + "/below"), "a part of its path is not a folder");
}

// Root reads any file: as root, the check runs in a child that became the user nobody.
std::string unreadable_reason_as_non_root(const std::string& path) {
  if (geteuid() != 0) return key_file_unreadable_reason(path);
  int answer[2];
  if (pipe(answer) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    const std::string reason = key_file_unreadable_reason(path);
    const bool written =
        write(answer[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
    _exit(written ? 0 : 1);
  }
  close(answer[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, got);
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child could not become nobody";
  return reason;
}

TEST(TlsKeyFile, SaysPermissionDeniedAndWhoNeedsToRead) {
  TempWorkDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = key_with_mode(dir, 0600);
  const std::string reason = unreadable_reason_as_non_root(path);
  EXPECT_EQ(reason.rfind("permission denied: the service runs as ", 0), 0u) << reason;
  EXPECT_NE(reason.find("needs read access"), std::string::npos) << reason;
}

}  // namespace
