#include "device_link/reader/reader_pass.h"

#include <gtest/gtest.h>

#include "records/store.h"
#include "support/recorded_pass.h"

namespace {

using Calls = std::vector<std::string>;

class ReaderPassTest : public ::testing::Test, protected RecordedPass {
 protected:
  void queue_command(const std::string& hex_text) { state.device.queue_command(hex_text); }
};

TEST_F(ReaderPassTest, ALineNoRuleMatchesOnlyTurnsCYellowAndDYellowThenBlue) {
  handle_line("hello device\r\n", context);
  EXPECT_EQ(screen.calls, (Calls{"indicator C yellow", "indicator D yellow", "indicator D blue"}));
  EXPECT_TRUE(port.written.empty());
  EXPECT_EQ(port.discards, 0);
}

TEST_F(ReaderPassTest, AMacLineShowsItsTextAfterTheIndicators) {
  handle_line("MAC24:6F:28:AB:CD:EF\r\n", context);
  // Ends the test before index 3 is read if the three indicator calls and the text are not all
  // there.
  ASSERT_EQ(screen.calls.size(), 4u);
  EXPECT_EQ(screen.calls[3], "mac 24:6F:28:AB:CD:EF");
}

TEST_F(ReaderPassTest, ABodyReadingIsFollowedByTheDiscardAndTheCaptions) {
  create_database(state.database_path);
  handle_line("T body 1 36.50 weak 0\r\n", context);
  EXPECT_EQ(port.discards, 1);
  EXPECT_EQ(screen.calls.back(), "show_identity_captions");

  // The discard count is not reset with the calls, so a 1 below means no second discard.
  screen.calls.clear();
  handle_line("T body 1 36.5x weak 0\r\n", context);  // not a number: no reading
  EXPECT_EQ(port.discards, 1);
  EXPECT_EQ(screen.calls.back(), "indicator D blue");
}

TEST_F(ReaderPassTest, BodyReadingsTheDiscardDropsAreToldWithTheirTime) {
  create_database(state.database_path);
  port.dropped_readings = 2;
  handle_line("T body 1 36.50 weak 0\r\n", context);
  ASSERT_GE(screen.calls.size(), 2u);
  const std::string& told = screen.calls[screen.calls.size() - 2];
  // "dropped 2 at HH:MM:SS on DD-MM-YYYY"
  EXPECT_TRUE(told.starts_with("dropped 2 at ")) << told;
  EXPECT_EQ(told.size(), std::string("dropped 2 at 10:00:00 on 16-12-2026").size()) << told;
  EXPECT_EQ(screen.calls.back(), "show_identity_captions");

  port.dropped_readings = 0;
  screen.calls.clear();
  handle_line("T body 1 36.60 weak 0\r\n", context);
  for (const std::string& call : screen.calls) EXPECT_FALSE(call.starts_with("dropped")) << call;
}

TEST_F(ReaderPassTest, APendingCommandIsSentOnceAndClearsTheDialogFieldsInOrder) {
  send_pending_command(context);
  EXPECT_TRUE(port.written.empty());
  EXPECT_TRUE(screen.calls.empty());

  queue_command("55AA050105");
  queue_command("5753");  // replaces the one not yet taken
  send_pending_command(context);
  EXPECT_EQ(port.written, "WS");
  EXPECT_EQ(screen.calls,
            (Calls{"tick Celsius off", "tick Fahrenheit off", "tick Surface off", "tick Body off",
                   "tick Counter off", "alarm clear", "write_status ", "read_status ",
                   "wifi_status ", "set_url_status ", "post_url_status "}));

  screen.calls.clear();
  send_pending_command(context);  // the flag is down: nothing again
  EXPECT_EQ(port.written, "WS");
  EXPECT_TRUE(screen.calls.empty());
  EXPECT_EQ(state.device.pending.hex_text, "5753");
}

TEST_F(ReaderPassTest, AFailedWriteIsRememberedForTheReaderToEndOn) {
  port.fail = true;
  queue_command("524D");
  send_pending_command(context);
  EXPECT_TRUE(context.port_failed);
  EXPECT_TRUE(screen.calls.empty()) << "nothing was sent, so nothing is cleared";
}

}  // namespace
