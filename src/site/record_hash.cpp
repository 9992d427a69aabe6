#include "site/record_hash.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "site/site_sql.h"

namespace {

std::size_t characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

void append_field(std::string& text, std::string_view field) {
  const std::string shown = site_text(field);
  text += ',';
  text += std::to_string(characters(shown));
  text += ':';
  text += shown;
}

std::int64_t first_64_bits_of_md5(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), md, &length, EVP_md5(), nullptr) != 1 || length < 8)
    throw std::runtime_error("MD5 is not available");
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | md[i];
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t record_hash(const StoredRecord& stored, int occurrence) {
  const Record& r = stored.record;
  std::string text = std::to_string(stored.rowid) + ',' + std::to_string(occurrence);
  for (const std::string* field :
       {&r.date, &r.time, &r.temp, &r.status, &r.employee_id, &r.name, &r.contact})
    append_field(text, *field);
  return first_64_bits_of_md5(text);
}

std::int64_t identity_hash(const Record& record) {
  std::string text;
  for (const std::string* field : {&record.employee_id, &record.name, &record.contact})
    append_field(text, *field);
  return first_64_bits_of_md5(text);
}

int OccurrenceCounter::next(const Record& record) {
  if (second_.first != record.date || second_.second != record.time) {
    second_ = {record.date, record.time};
    seen_.clear();
  }
  return seen_[{record.temp, record.status}]++;
}
