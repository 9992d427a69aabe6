#include "records/installation_identity.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/disk_sync.h"
#include "records/store_error.h"

namespace {

constexpr std::size_t kDigits = 32;

bool is_identity(const std::string& text) {
  return text.size() == kDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string random_identity() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string identity;
  for (std::size_t i = 0; i < kDigits; ++i) identity += kHex[device() & 0xF];
  return identity;
}

// Written aside, synced and renamed into place, so a power cut leaves the old file or the
// whole new one.
void write_identity(const std::string& path, const std::string& identity) {
  const std::string aside = path + ".new";
  {
    std::ofstream file(aside, std::ios::trunc);
    file << identity << '\n';
    file.close();
    if (!file || !sync_to_disk(aside, false))
      throw StoreError("cannot write " + aside + ": " + std::strerror(errno));
  }
  std::error_code failed;
  std::filesystem::rename(aside, path, failed);
  if (failed) throw StoreError("cannot rename " + aside + ": " + failed.message());
  sync_folder_of(path);
}

}  // namespace

std::string installation_identity_path(const std::string& database) {
  return database + ".installation";
}

std::string installation_identity(const std::string& database) {
  const std::string path = installation_identity_path(database);
  std::ifstream file(path);
  std::string identity;
  if (file && std::getline(file, identity) && is_identity(identity)) return identity;
  return new_installation_identity(database);
}

std::string new_installation_identity(const std::string& database) {
  const std::string identity = random_identity();
  write_identity(installation_identity_path(database), identity);
  return identity;
}
