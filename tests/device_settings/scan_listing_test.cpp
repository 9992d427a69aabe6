// The Wi-Fi, scan listing and URL lines as the reader's pass meets them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_settings/scan_listing.h"
#include "records/store.h"
#include "support/recorded_pass.h"

using namespace std::string_literals;

namespace {

using Calls = std::vector<std::string>;

class ScanListingTest : public testing::Test, protected RecordedPass {
 protected:
  ReaderState& reader_state() { return state.reader; }

  // Everything the lines appended to the scan list or did to its scrolling, in order.
  Calls scan_list_changes(const std::vector<std::string>& lines) {
    // effects_of clears the recorded calls before each line, so the changes are gathered here to
    // keep the sequence across lines.
    Calls changes;
    for (const std::string& line : lines)
      for (const std::string& effect : effects_of(line))
        if (effect.starts_with("scan ")) changes.push_back(effect);
    return changes;
  }
};

TEST_F(ScanListingTest, OneDigitCountListsUntilTheLineBeginningWithTheDigitAndBlank) {
  // The key is "3 ", digit and blank. The count line is listed whole with an extra LF; later lines
  // lose their last eight characters, here " ch:01\r\n", and gain an LF. The scroll comes before
  // the closing line is appended.
  const Calls changes = scan_list_changes({"3 networks found\r\n", "1 Office -38dBm ch:01\r\n",
                                           "2 Guest -44dBm ch:06\r\n",
                                           "3 Workshop -50dBm ch:11\r\n", "MAC after\r\n"});
  EXPECT_EQ(changes, (Calls{"scan append 3 networks found\r\n\n", "scan append 1 Office -38dBm\n",
                            "scan append 2 Guest -44dBm\n", "scan scroll",
                            "scan append 3 Workshop -50dBm\n"}));
  EXPECT_FALSE(reader_state().scan_listing_open);
  // Closing on the key empties it, unlike the ending by a Wi-Fi line tested below.
  EXPECT_EQ(run.wifi_count, "");
}

TEST_F(ScanListingTest, TwoDigitCountEndsOnlyAtTheLineBeginningWithBothDigits) {
  std::vector<std::string> lines = {"12 networks found\r\n"};
  // With the key "12", the line "1 net" does not match, nor does any other before the twelfth. The
  // thirteenth arrives after the close and must add nothing.
  for (int i = 1; i <= 12; ++i) lines.push_back(std::to_string(i) + " net -40dBm ch:01\r\n");
  lines.push_back("13 late -40dBm ch:01\r\n");

  const Calls changes = scan_list_changes(lines);
  // One count line, twelve networks and one scroll. A wrong size stops the test here, before the
  // indexing below could run past the end.
  ASSERT_EQ(changes.size(), 1u + 12u + 1u);
  EXPECT_EQ(changes[0], "scan append 12 networks found\r\n\n");
  EXPECT_EQ(changes[1], "scan append 1 net -40dBm\n");
  EXPECT_EQ(changes[11], "scan append 11 net -40dBm\n");
  EXPECT_EQ(changes[12], "scan scroll");
  EXPECT_EQ(changes[13], "scan append 12 net -40dBm\n");
  EXPECT_FALSE(reader_state().scan_listing_open);
}

TEST_F(ScanListingTest, ScanErrorLineShowsTheMessageAndListsNothing) {
  // The -2 line gives the message in place of its own text and opens nothing, so the network line
  // after it is dropped.
  EXPECT_EQ(scan_list_changes({"-2 networks found\r\n", "1 Office -38dBm ch:01\r\n"}),
            Calls{"scan append Please set SSID manually\n"});
  EXPECT_FALSE(reader_state().scan_listing_open);
  EXPECT_FALSE(run.wifi_count_flag);
}

TEST_F(ScanListingTest, ScanErrorDuringAListingEndsIt) {
  // The result is ignored because these lines only put the listing in its middle state.
  scan_list_changes({"3 networks found\r\n", "1 Office -38dBm ch:01\r\n"});
  EXPECT_EQ(scan_list_changes({"-2 networks found\r\n", "2 Guest -44dBm ch:06\r\n"}),
            Calls{"scan append Please set SSID manually\n"});
}

TEST_F(ScanListingTest, WifiLineInTheMiddleEndsTheListingAndSetsTheStatus) {
  scan_list_changes({"3 networks found\r\n", "1 Office -38dBm ch:01\r\n"});

  // The full list of effects is compared, so the Wi-Fi line itself must not be appended to the
  // scan list.
  EXPECT_EQ(effects_of("Wifi Connected\r\n"),
            (Calls{"wifi_status Connected", "indicator W yellow"}));
  // The second line begins with the old key "3 ", yet neither lists nor scrolls, because the
  // listing is already off.
  EXPECT_EQ(scan_list_changes({"2 Guest -44dBm ch:06\r\n", "3 Workshop -50dBm ch:11\r\n"}),
            Calls{});
  EXPECT_FALSE(reader_state().scan_listing_open);
  // The key stays for a later count line to replace.
  EXPECT_EQ(run.wifi_count, "3 ");

  EXPECT_EQ(effects_of("WiFi Disconnected\r\n"),
            (Calls{"wifi_status Disconnected", "indicator W red"}));
}

TEST_F(ScanListingTest, ShortLinesAddAnEmptyLine) {
  scan_list_changes({"3 networks found\r\n"});
  // Dropping eight characters must stop at an empty text: "1234567\n" has exactly eight and leaves
  // nothing, "12345678\n" has nine and leaves "1". The LF is added in either case.
  EXPECT_EQ(scan_list_changes({"\n", "1234567\n", "12345678\n", "x\r\n"}),
            (Calls{"scan append \n", "scan append \n", "scan append 1\n", "scan append \n"}));
  EXPECT_TRUE(reader_state().scan_listing_open);
}

TEST_F(ScanListingTest, CountLineDuringAListingStartsItAfresh) {
  scan_list_changes({"3 networks found\r\n", "1 Office -38dBm ch:01\r\n"});
  // The new key "2 " replaces "3 ", so the Workshop line is now an ordinary entry and the Guest
  // line closes.
  EXPECT_EQ(scan_list_changes({"2 networks found\r\n", "3 Workshop -50dBm ch:11\r\n",
                               "2 Guest -44dBm ch:06\r\n"}),
            (Calls{"scan append 2 networks found\r\n\n", "scan append 3 Workshop -50dBm\n",
                   "scan scroll", "scan append 2 Guest -44dBm\n"}));
}

TEST_F(ScanListingTest, LinesAreListedByteForByte) {
  scan_list_changes({"1 networks found\r\n"});
  // The s suffix keeps the whole length; as a plain C string the text would end at the zero byte.
  // The key "1 " makes this first network the closing line, hence the scroll.
  EXPECT_EQ(scan_list_changes({"1 Caf\xE9\x00x -40dBm ch:01\r\n"s}),
            (Calls{"scan scroll", "scan append 1 Caf\xE9\x00x -40dBm\n"s}));
}

TEST_F(ScanListingTest, BodyReadingDuringAListingIsListedAndStillHandled) {
  create_database(state.database_path);
  scan_list_changes({"3 networks found\r\n"});

  const Calls effects = effects_of("T body 1 36.5 weak 0\r\n");
  EXPECT_NE(std::find(effects.begin(), effects.end(), "scan append T body 1 36.5 \n"),
            effects.end());
  EXPECT_EQ(screen.rows.size(), 1u);
  EXPECT_EQ(effects.back(), "show_identity_captions");
  EXPECT_EQ(port.discards, 1);
  EXPECT_TRUE(reader_state().scan_listing_open);
}

// A count line followed by lines that never close the listing: it ends at its cap, by lines
// or by bytes, and the next scan lists again.
TEST_F(ScanListingTest, AListingThatNeverClosesEndsAtItsCap) {
  struct Case {
    std::string line;
    std::size_t listed;  // count line included
  };
  const std::string network = "9 net -40dBm ch:01\r\n";
  const std::string long_network = "9 " + std::string(60000, 'n') + " ch:01\r\n";
  // The line has 2 + 60000 + 8 = 60010 characters; without the last eight and with the LF it takes
  // 60003 in the list.
  const std::size_t long_listed = long_network.size() - 8 + 1;
  // The 19 is the count line as listed: 16 characters of text, CR, LF and the added LF. Dividing
  // what remains of the byte cap by 60003 gives the whole long lines that fit, and the leading 1
  // counts the count line.
  for (const Case& c : {Case{network, kMaxListedLines},
                        Case{long_network, 1 + (kMaxListedBytes - 19) / long_listed}}) {
    std::vector<std::string> lines = {"3 networks found\r\n"};
    // Twenty lines more than needed, so the listing has to stop by its cap and not because the
    // input ran out.
    lines.insert(lines.end(), c.listed + 20, c.line);
    // The size equals the appended lines alone, so ending at the cap brings no scroll. The message
    // gives the line length, which tells the two cases apart without printing 60000 characters.
    EXPECT_EQ(scan_list_changes(lines).size(), c.listed) << c.line.size();
    EXPECT_FALSE(reader_state().scan_listing_open);
    EXPECT_EQ(scan_list_changes({"1 networks found\r\n", "1 Office -38dBm ch:01\r\n"}),
              (Calls{"scan append 1 networks found\r\n\n", "scan scroll",
                     "scan append 1 Office -38dBm\n"}));
  }
}

// Sets a lower bound for the caps: the list takes 100 lines and 20 + 9 × 42 + 90 × 43 = 4268
// bytes. Lowering either cap below that would cut a full scan short.
TEST_F(ScanListingTest, AFullScanOfLongNamesIsListedWhole) {
  std::vector<std::string> lines = {"99 networks found\r\n"};
  for (int i = 1; i <= 99; ++i)
    lines.push_back(std::to_string(i) + " " + std::string(32, 'S') + " -90dBm ch:13\r\n");
  const Calls changes = scan_list_changes(lines);
  EXPECT_EQ(changes.size(), 1u + 99u + 1u);  // and the scroll before the last
  EXPECT_FALSE(reader_state().scan_listing_open);
}

TEST_F(ScanListingTest, NoListingWithoutACountLine) {
  // The second line has the words but no count in front, and that does not open a listing either.
  EXPECT_EQ(scan_list_changes({"1 Office -38dBm ch:01\r\n", "networks found\r\n"}), Calls{});
}

struct UrlLineCase {
  std::string line;
  Calls effects;
};

class UrlLines : public testing::TestWithParam<UrlLineCase>, protected RecordedPass {};

TEST_P(UrlLines, SetTheirStatus) { EXPECT_EQ(effects_of(GetParam().line), GetParam().effects); }

INSTANTIATE_TEST_SUITE_P(Lines, UrlLines,
                         testing::Values(UrlLineCase{"-1\r\n", {"post_url_status Fail"}},
                                         UrlLineCase{"Success\r\n", {"set_url_status Success"}},
                                         UrlLineCase{"200\r\n", {"post_url_status Post"}},
                                         UrlLineCase{"success\r\n", {}},
                                         // Also a scan count line: the listing starts with it.
                                         UrlLineCase{"-1 networks found\r\n",
                                                     {"scan append -1 networks found\r\n\n",
                                                      "post_url_status Fail"}}));

// The state machine alone, as the handlers drive it.
TEST(ScanListing, ListsNothingWhileOff) {
  ScanListing listing;
  EXPECT_FALSE(list_line(listing, "3 networks found\r\n").has_value());
  start_scan_listing(listing);
  stop_scan_listing(listing);
  EXPECT_FALSE(list_line(listing, "3 networks found\r\n").has_value());
  // No count line was taken while the listing was on, so the next one is still expected; stopping
  // does not clear that.
  EXPECT_TRUE(listing.expect_count);
}

}  // namespace
