#include "records/exit_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/disk_sync.h"

namespace {

// The text's length, in decimal, padded with spaces: written after the text and within one
// sector, so a cut write leaves the old length or the new one, never half a text. All zero
// bytes: no readings.
constexpr std::size_t kHeaderBytes = 32;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  const std::string why = errno == ENOSPC ? "the disk is full" : std::strerror(errno);
  throw std::runtime_error("Cannot " + what + " " + path + ": " + why);
}

struct File {
  int fd;
  File(const std::string& path, int flags) : fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~File() {
    if (fd >= 0) ::close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

bool write_at(int fd, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

std::string escaped(const std::string& field) {
  std::string text;
  for (const char c : field) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string text_of(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) {
    for (const RecordField& field : kRecordFields)
      text += (&field == kRecordFields ? "" : "\t") + escaped(r.*field.text);
    text += '\n';
  }
  return text;
}

void write_header(const std::string& path, int fd, const std::string& header,
                  const std::string& what) {
  if (!write_at(fd, header.data(), header.size(), 0) || ::fsync(fd) != 0) fail(path, what);
}

}  // namespace

std::string exit_reserve_path(const std::string& database_path) { return database_path + ".held"; }

void reserve_exit_room(const std::string& path) {
  if (!exit_room_text(path).empty()) return;
  const File file(path, O_RDWR | O_CREAT);
  if (file.fd < 0) fail(path, "make");
  const int allocated = ::posix_fallocate(file.fd, 0, kExitReserveBytes);
  if (allocated != 0) {
    errno = allocated;
    fail(path, "keep room in");
  }
  if (::fsync(file.fd) != 0 || !sync_folder_of(path)) fail(path, "write");
}

bool fit_exit_room(const std::string& path, const std::vector<Record>& records) {
  const File file(path, O_RDONLY);
  const off_t size = file.fd < 0 ? 0 : ::lseek(file.fd, 0, SEEK_END);
  return size >=
         static_cast<off_t>(kHeaderBytes + exit_room_text(path).size() + text_of(records).size());
}

void write_exit_room(const std::string& path, const std::vector<Record>& records) {
  // After what an earlier run left there and no start could take yet.
  const std::string text = exit_room_text(path) + text_of(records);
  const File file(path, O_RDWR | O_CREAT);
  if (file.fd < 0) fail(path, "open");
  if (!write_at(file.fd, text.data(), text.size(), kHeaderBytes) || ::fsync(file.fd) != 0)
    fail(path, "write the readings into");
  std::string header = std::to_string(text.size());
  header.resize(kHeaderBytes, ' ');
  write_header(path, file.fd, header, "write the readings into");
  sync_folder_of(path);  // the file was made at start-up, unless that failed
}

std::string exit_room_text(const std::string& path) {
  const File file(path, O_RDONLY);
  if (file.fd < 0) {
    if (errno == ENOENT) return {};
    fail(path, "read");
  }
  char header[kHeaderBytes + 1] = {};
  const ssize_t got = ::pread(file.fd, header, kHeaderBytes, 0);
  if (got < 0) fail(path, "read");
  if (got == 0 || header[0] == '\0') return {};
  char* end = nullptr;
  const unsigned long long size = std::strtoull(header, &end, 10);
  if (end == header || size > (1ull << 32))
    throw std::runtime_error("Cannot read " + path + ": it does not start with a length");
  std::string text(size, '\0');
  if (::pread(file.fd, text.data(), size, kHeaderBytes) != static_cast<ssize_t>(size))
    throw std::runtime_error("Cannot read " + path + ": it is shorter than it says");
  return text;
}

void clear_exit_room(const std::string& path) {
  const File file(path, O_RDWR);
  if (file.fd < 0) {
    if (errno == ENOENT) return;
    fail(path, "open");
  }
  write_header(path, file.fd, std::string(kHeaderBytes, '\0'), "empty");
}
