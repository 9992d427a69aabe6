#include "site/record_hash.h"

#include <openssl/evp.h>

#include <charconv>
#include <stdexcept>

#include "site/site_sql.h"

namespace {

// Appends ",<length in bytes>:<text as site_text gives it>".
void append_field(std::string& text, std::string_view field) {
  std::size_t ascii = 0;
  while (ascii < field.size() && static_cast<unsigned char>(field[ascii]) - 1u < 0x7Fu) ++ascii;
  const std::string shown = ascii == field.size() ? std::string() : site_text(field);
  const std::string_view sent = ascii == field.size() ? field : std::string_view(shown);
  char number[24];
  text += ',';
  text.append(number, std::to_chars(number, number + sizeof number, sent.size()).ptr);
  text += ':';
  text += sent;
}

// One MD5 and one context per thread, fetched once: a comparison hashes every record.
struct Md5 {
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Md5() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  }
};

std::int64_t first_64_bits_of_md5(const std::string& text) {
  thread_local Md5 md5;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!md5.md || !md5.context || EVP_DigestInit_ex2(md5.context, md5.md, nullptr) != 1 ||
      EVP_DigestUpdate(md5.context, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(md5.context, md, &length) != 1 || length < 8)
    throw std::runtime_error("MD5 is not available");
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | md[i];
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t record_hash(std::int64_t rowid, const RecordView& r, int occurrence) {
  thread_local std::string text;
  char number[24];
  text.assign(number, std::to_chars(number, number + sizeof number, rowid).ptr);
  text += ',';
  text.append(number, std::to_chars(number, number + sizeof number, occurrence).ptr);
  for (const std::string_view field :
       {r.date, r.time, r.temp, r.status, r.employee_id, r.name, r.contact})
    append_field(text, field);
  return first_64_bits_of_md5(text);
}

std::int64_t identity_hash(const Record& record) {
  std::string text;
  for (const std::string_view field : {record.employee_id, record.name, record.contact})
    append_field(text, field);
  return first_64_bits_of_md5(text);
}

int OccurrenceCounter::next(const Record& record) {
  if (second_.first != record.date || second_.second != record.time) {
    second_ = {record.date, record.time};
    seen_.clear();
  }
  return seen_[{record.temp, record.status}]++;
}
