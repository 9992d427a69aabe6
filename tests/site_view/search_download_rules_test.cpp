// The site view's search and range downloads, their pure parts: ranges of days, the search's
// words and pattern, CSV cells and the download's file name.
#include <gtest/gtest.h>

#include <variant>

#include "site_view/csv_text.h"
#include "site_view/date_range.h"
#include "site_view/download_form.h"
#include "site_view/download_name.h"
#include "site_view/search_form.h"
#include "site_view/search_page.h"
#include "site_view/site_search.h"

namespace {

DateRange range(const std::string& from, const std::string& to) {
  auto read = date_range_of(from, to);
  EXPECT_TRUE(std::holds_alternative<DateRange>(read)) << from << " " << to;
  return std::holds_alternative<DateRange>(read) ? std::get<DateRange>(read) : DateRange{};
}

TEST(DateRange, HoldsEachDayOnceOverMonthsYearsAndLeapDays) {
  const DateRange one = range("2026-12-30", "2026-12-30");
  EXPECT_EQ(one.days, std::vector<std::string>{"30-12-2026"});
  const DateRange turn = range("2027-12-30", "2028-01-02");
  EXPECT_EQ(turn.days,
            (std::vector<std::string>{"30-12-2027", "31-12-2027", "01-01-2028", "02-01-2028"}));
  EXPECT_EQ(days_array(turn), "{30-12-2027,31-12-2027,01-01-2028,02-01-2028}");
  const DateRange leap = range("2028-02-28", "2028-03-01");
  EXPECT_EQ(leap.days, (std::vector<std::string>{"28-02-2028", "29-02-2028", "01-03-2028"}));
  EXPECT_EQ(range("2028-01-01", "2028-12-31").days.size(), 366u);
}

TEST(DateRange, SaysInWordsWhyARangeIsNone) {
  struct Case {
    std::string from, to, words;
  };
  const std::vector<Case> cases = {
      {"2026-12-31", "2026-12-30", "The last day comes before the first"},
      {"2026-02-30", "2026-03-01", "Pick the first and the last day"},
      {"", "2026-03-01", "Pick the first and the last day"},
      {"30-12-2026", "2026-12-31", "Pick the first and the last day"},
      {"2026-01-01", "2027-01-02",
       "A range is at most a year (366 days); 01-01-2026 to 02-01-2027 is 367 days."},
  };
  for (const Case& c : cases) {
    const auto read = date_range_of(c.from, c.to);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.from << " " << c.to;
    EXPECT_NE(std::get<std::string>(read).find(c.words), std::string::npos)
        << std::get<std::string>(read);
  }
  EXPECT_EQ(picked_days_before("01-03-2028", 1), "2028-02-29");
}

TEST(SearchForm, TakesThreeToAHundredCharactersAndAReadablePage) {
  struct Case {
    std::map<std::string, std::string> query;
    bool runs;
    std::string problem_part;
  };
  const std::map<std::string, std::string> days = {{"from", "2026-12-01"}, {"to", "2026-12-30"}};
  const auto with = [&](std::map<std::string, std::string> more) {
    more.insert(days.begin(), days.end());
    return more;
  };
  const std::vector<Case> cases = {
      {with({{"q", "ann"}}), true, ""},
      {with({{"q", "  äöü  "}}), true, ""},  // three characters, six bytes
      {with({{"q", "an"}}), false, "Give 3 to 100 characters"},
      {with({{"q", std::string(101, 'a')}}), false, "Give 3 to 100 characters"},
      {with({{"q", "an\tn"}}), false, "Give 3 to 100 characters"},
      {with({{"q", "ann"}, {"page", "x"}}), false, "No such page"},
      {with({{"q", "ann"}, {"page", "1234567"}}), false, "No such page"},
      {{{"q", "ann"}, {"from", "2026-01-01"}, {"to", "2027-06-01"}}, false, "at most a year"},
      {{}, false, ""},  // the empty form: nothing searched, nothing wrong
  };
  for (const Case& c : cases) {
    const SearchForm form = read_search_form(c.query, "30-12-2026");
    EXPECT_EQ(form.range.has_value(), c.runs) << form.problem;
    if (c.problem_part.empty())
      EXPECT_EQ(form.problem, "");
    else
      EXPECT_NE(form.problem.find(c.problem_part), std::string::npos) << form.problem;
  }
  const SearchForm plain = read_search_form({{"q", " ann "}}, "30-12-2026");
  EXPECT_EQ(plain.asked.words, "ann");
  EXPECT_EQ(plain.asked.from, "2026-11-30");
  EXPECT_EQ(plain.asked.to, "2026-12-30");
}

TEST(SiteSearch, FindsTheWordsAsTheyAreAnywhere) {
  EXPECT_EQ(contains_pattern("ann"), "%ann%");
  EXPECT_EQ(contains_pattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
}

TEST(SearchPage, ShowsWhatWasTypedAsTextAndLinksEachHitToItsDoorsDay) {
  SearchForm form = read_search_form({{"q", "<b>&x"}, {"from", "2026-12-01"}, {"to", "2026-12-30"}},
                                     "30-12-2026");
  SearchHits hits;
  hits.rows.push_back(
      {"door <1>", Record{"E-1", "<script>", "5&5", "38.5°C", "HIGH", "09:00:00", "29-12-2026"}});
  hits.more = true;
  const std::string html = search_page({"reader", "token"}, form, &hits).str();
  EXPECT_EQ(html.find("<b>&x"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("value=\"&lt;b&gt;&amp;x\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/door?station=door%20%3C1%3E&amp;date=2026-12-29\">29-12-2026</a>"),
            std::string::npos);
  EXPECT_NE(
      html.find(
          "id=\"older\" href=\"/search?q=%3Cb%3E%26x&amp;from=2026-12-01&amp;to=2026-12-30&amp;page=1\""),
      std::string::npos);
  EXPECT_EQ(html.find("id=\"newer\""), std::string::npos);
}

TEST(SearchPage, SaysASearchThatTookTooLongInWords) {
  const SearchForm form =
      read_search_form({{"q", "e-0"}, {"from", "2026-12-01"}, {"to", "2026-12-30"}}, "30-12-2026");
  SearchHits hits;
  hits.too_long = true;
  const std::string html = search_page({"reader", "token"}, form, &hits).str();
  EXPECT_NE(html.find("The search for “e-0” from 01-12-2026 to 30-12-2026 took too long"),
            std::string::npos);
  EXPECT_EQ(html.find("id=\"hits\""), std::string::npos);
}

TEST(CsvText, QuotesAsRfc4180AndKeepsFormulasFromRunning) {
  struct Case {
    std::string text, cell;
  };
  const std::vector<Case> cases = {
      {"Ann", "Ann"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"=1+2", "'=1+2"},
      {"+49 30", "'+49 30"},
      {"-3.5°C", "'-3.5°C"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=b", "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
  EXPECT_EQ(csv_line({"a", "", "b,c"}), "a,,\"b,c\"\r\n");
}

TEST(DownloadName, NamesTheSiteTheDoorsAndTheRangeSafely) {
  EXPECT_EQ(download_file_name("site", "", range("2026-12-01", "2026-12-31"), "xlsx"),
            "site_all_doors_01_12_2026_to_31_12_2026.xlsx");
  EXPECT_EQ(download_file_name("site", "door007", range("2026-12-30", "2026-12-30"), "csv"),
            "site_door007_30_12_2026.csv");
  EXPECT_EQ(download_file_name("../a/b", "c\\d:e*f?\"g<h>|i j\n", range("2026-12-30", "2026-12-30"),
                               "csv"),
            "_._a_b_c_d_e_f__g_h__i_j__30_12_2026.csv");
  EXPECT_EQ(download_file_name("Zürich", "Tür", range("2026-12-30", "2026-12-30"), "xlsx"),
            "Zürich_Tür_30_12_2026.xlsx");
  EXPECT_EQ(attachment_disposition("Zürich_Tür_30_12_2026.xlsx"),
            "attachment; filename=\"Z_rich_T_r_30_12_2026.xlsx\"; "
            "filename*=UTF-8''Z%C3%BCrich_T%C3%BCr_30_12_2026.xlsx");
}

TEST(DownloadForm, TakesADoorAndXlsxOrCsv) {
  const std::map<std::string, std::string> days = {{"from", "2026-12-01"}, {"to", "2026-12-30"}};
  auto asked = days;
  asked["format"] = "csv";
  asked["door"] = "door1";
  const DownloadForm csv = read_download_form(asked, "30-12-2026");
  ASSERT_TRUE(csv.range.has_value());
  EXPECT_EQ(csv.asked.format, "csv");
  EXPECT_EQ(csv.asked.door, "door1");
  EXPECT_EQ(csv.range->days.size(), 30u);
  asked["format"] = "pdf";
  EXPECT_EQ(read_download_form(asked, "30-12-2026").problem, "Pick XLSX or CSV.");
  asked["format"] = "xlsx";
  asked["door"] = "door\x01";
  EXPECT_EQ(read_download_form(asked, "30-12-2026").problem, "No such door.");
  const DownloadForm first_look = read_download_form({}, "30-12-2026");
  EXPECT_EQ(first_look.asked.from, "2026-12-30");
  EXPECT_EQ(first_look.asked.format, "xlsx");
}

}  // namespace
