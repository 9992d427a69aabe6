// Html: text from outside joins a page only escaped, and stays text however it is joined.
#include "site_view/html.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// Nothing but markup and text makes an Html: no string, literal or not, becomes one as it is.
static_assert(!std::is_constructible_v<Html, std::string>);
static_assert(!std::is_constructible_v<Html, const char*>);
static_assert(!std::is_convertible_v<std::string, Html>);
static_assert(!std::is_convertible_v<Html, std::string>);

struct Escaped {
  const char* text;
  const char* html;
};

TEST(Html, TextIsEscaped) {
  const Escaped cases[] = {
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&", "&amp;"},
      {"\"", "&quot;"},
      {"'", "&#39;"},
      {"a < b & \"c\" > 'd'", "a &lt; b &amp; &quot;c&quot; &gt; &#39;d&#39;"},
      {"&lt;", "&amp;lt;"},  // text that looks like a reference stays text
      {"plain text, é °C →", "plain text, é °C →"},
      {"bell\x07", "bell\xEF\xBF\xBD"},  // a control character HTML cannot carry
      {"", ""},
  };
  for (const Escaped& each : cases) EXPECT_EQ(Html::text(each.text).str(), each.html) << each.text;
}

TEST(Html, MarkupIsKeptAsWritten) {
  EXPECT_EQ(Html::markup("<p class=\"hint\">it's &amp; so</p>").str(),
            "<p class=\"hint\">it's &amp; so</p>");
  EXPECT_TRUE(Html().empty());
}

TEST(Html, TextStaysTextWhenJoined) {
  const std::string outside = "<script>alert('x')</script>";
  Html page = Html::markup("<p>") + Html::text(outside);
  page += Html::markup("</p>");
  EXPECT_EQ(page.str(), "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>");
  // Joining escapes nothing again: what was escaped once shows as the text it was.
  const Html twice = Html::text("&") + Html::text("&");
  EXPECT_EQ((Html::markup("<b>") + twice + Html::markup("</b>")).str(), "<b>&amp;&amp;</b>");
}

}  // namespace
