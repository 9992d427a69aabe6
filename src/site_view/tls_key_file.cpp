#include "site_view/tls_key_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The user this process runs as, by name when it has one.
std::string this_user() {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  const uid_t uid = geteuid();
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

std::optional<std::string> key_file_warning(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  const mode_t mode = info.st_mode;
  const std::string which = path + " (mode " + mode_text(mode) + ")";
  if (mode & (S_IROTH | S_IWOTH)) {
    return "the TLS key " + which + " can be " + ((mode & S_IROTH) ? "read" : "changed") +
           " by every user of this machine: chmod 0640 it, with the group meridal-site-view";
  }
  if (mode & S_IWGRP) {
    return "the TLS key " + which +
           " can be changed by its group: chmod 0640 it, with the group meridal-site-view";
  }
  return std::nullopt;
}

std::string key_file_unreadable_reason(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
        return "no such file";
      case EACCES:
      case EPERM:
        return "permission denied: the service runs as " + this_user() +
               " and needs read access (the group meridal-site-view, mode 0640)";
      case ENOTDIR:
        return "a part of its path is not a folder";
      default:
        return std::system_category().message(error);
    }
  }
  struct stat info {};
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  return folder ? "it is a folder, not a file" : "";
}
