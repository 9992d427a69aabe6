#include "site_view/search_form.h"

#include "site_view/pages.h"
#include "site_view/url_query.h"
#include "site_view/site_search.h"

namespace {

constexpr std::size_t kLongestPageText = 6;

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Characters, not bytes: a UTF-8 byte that continues a character does not count.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

SearchForm read_search_form(const std::map<std::string, std::string>& query,
                            const std::string& today) {
  SearchForm form;
  SearchAsked& asked = form.asked;
  asked.words = trimmed(field_value(query, "q"));
  asked.from = query.count("from") ? picked_of_typed(field_value(query, "from"))
                                   : picked_days_before(today, kSearchDefaultDays);
  asked.to = query.count("to") ? picked_of_typed(field_value(query, "to")) : picked_date_of(today);
  asked.searched = !asked.words.empty();
  const std::string page = field_value(query, "page");
  if (!page.empty() && (page.size() > kLongestPageText ||
                        page.find_first_not_of("0123456789") != std::string::npos)) {
    form.problem = "No such page of hits.";
    return form;
  }
  asked.page = page.empty() ? 0 : std::stoi(page);
  if (!asked.searched) return form;
  const std::size_t length = characters(asked.words);
  if (length < kShortestSearch || length > kLongestSearch || has_control_character(asked.words)) {
    form.problem = "Give " + std::to_string(kShortestSearch) + " to " +
                   std::to_string(kLongestSearch) +
                   " characters of an employee ID, a name or a contact.";
    return form;
  }
  set_range(form, asked.from, asked.to);
  return form;
}
