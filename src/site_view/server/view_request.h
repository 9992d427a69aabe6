#pragma once
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret_wipe.h"
#include "site_view/html.h"

// A request as the routes see it, free of the HTTP library: what the parser read, the
// target decoded, only the headers the routes look at (by lower-case name).
struct ViewRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::string query_text;  // as sent, undecoded
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> form;  // an application/x-www-form-urlencoded body
  std::string body;
  std::string peer;  // the connection's address

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  std::optional<std::string> header_if_sent(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
  // A cookie's value; empty when it was not sent.
  std::string cookie(std::string_view name) const {
    const std::string cookies = header("cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
      const std::size_t end = std::min(cookies.find(';', at), cookies.size());
      std::string_view pair = std::string_view(cookies).substr(at, end - at);
      pair.remove_prefix(std::min(pair.find_first_not_of(' '), pair.size()));
      if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
          pair[name.size()] == '=')
        return std::string(pair.substr(name.size() + 1));
      at = end + 1;
    }
    return {};
  }
  bool has(const std::string& name) const { return query.count(name) > 0; }
  // The body and the form read from it overwritten (a sign-in's password), once read.
  void wipe_body() {
    wipe_secret(body);
    for (auto& [name, value] : form) wipe_secret(value);
  }
  std::string param(const std::string& name) const { return value_in(query, name); }
  std::string field(const std::string& name) const { return value_in(form, name); }

 private:
  static std::string value_in(const std::map<std::string, std::string>& values,
                              const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  }
};

// A body too large to hold at once, sent chunked: read a piece at a time on a worker, each
// piece sent before the next is read, so memory holds one piece.
class ReplyPieces {
 public:
  virtual ~ReplyPieces() = default;
  // The next piece; empty at the end. What it throws ends the answer without its last
  // chunk, so the client sees it cut short.
  virtual std::string next() = 0;
};

inline constexpr const char* kPlainText = "text/plain; charset=utf-8";

struct ViewReply {
  int status = 200;
  std::string content_type = kPlainText;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<ReplyPieces> pieces;  // when set, the body comes from it, not from body

  static ViewReply text(int status, std::string body) {
    return {status, kPlainText, std::move(body), {}};
  }
  static ViewReply html(int status, const Html& page) {
    return {status, "text/html; charset=utf-8", page.str(), {}};
  }
  static ViewReply redirect(const std::string& to) {
    return {303, kPlainText, {}, {{"Location", to}}};
  }
};
