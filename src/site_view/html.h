#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "site_view/web_text.h"

// A page's markup, which text from outside joins only escaped: made from markup written in
// the program (markup, which takes only a constant the compiler sees), from any text, escaped
// (text), or by joining Html values. A std::string never becomes Html as it is.
class Html {
 public:
  // Markup known when the program is built: a literal, or a constant of the program.
  class Constant {
   public:
    // Implicit, so that Html::markup("<p>") reads as it is; consteval, so only a constant.
    consteval Constant(const char* markup) : markup_(markup) {}
    std::string_view markup() const { return markup_; }

   private:
    std::string_view markup_;
  };

  Html() = default;
  static Html markup(Constant constant) { return Html(std::string(constant.markup())); }
  // Shows as the text it is: & < > " ' as character references (html_escaped).
  static Html text(std::string_view outside) { return Html(html_escaped(outside)); }

  Html& operator+=(const Html& more) {
    markup_ += more.markup_;
    return *this;
  }
  friend Html operator+(Html first, const Html& second) {
    first += second;
    return first;
  }
  bool empty() const { return markup_.empty(); }
  const std::string& str() const { return markup_; }

 private:
  explicit Html(std::string markup) : markup_(std::move(markup)) {}
  std::string markup_;
};
