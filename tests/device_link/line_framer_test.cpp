#include "device_link/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Lines = std::vector<std::string>;

Lines take_lines(LineFramer& framer) {
  Lines lines;
  while (auto line = framer.next_line()) lines.push_back(*line);
  return lines;
}

// Feeds the stream in pieces of chunk_size bytes, taking lines after every piece.
Lines lines_in_chunks(const std::string& stream, std::size_t chunk_size,
                      std::size_t max_line = LineFramer::kMaxLine) {
  LineFramer framer(max_line);
  Lines lines;
  for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
    framer.feed(std::string_view(stream).substr(at, chunk_size));
    for (auto& line : take_lines(framer)) lines.push_back(std::move(line));
  }
  return lines;
}

class ChunkSizes : public testing::TestWithParam<std::size_t> {};

TEST_P(ChunkSizes, LinesDoNotDependOnHowTheBytesArrive) {
  // The s suffix keeps the zero byte inside the frame; a plain literal would end the string there.
  const std::string frame = "\x55\xAA\x06\x02\x00\x07\n"s;
  const std::string stream = "MACAA:BB\r\n\nT body a 36.5 weak b\n" + frame + "rest";
  EXPECT_EQ(lines_in_chunks(stream, GetParam()),
            (Lines{"MACAA:BB\r\n", "\n", "T body a 36.5 weak b\n", frame}));
}

TEST_P(ChunkSizes, OverlongLinesAreDroppedUpToTheirLineEnd) {
  // With a limit of 8, 12345678 fits and 123456789 is one byte over; the line feed does not count.
  const std::string stream = "ok\n12345678\n123456789\nabc123456789xyz\r\nnext\n";
  EXPECT_EQ(lines_in_chunks(stream, GetParam(), 8), (Lines{"ok\n", "12345678\n", "next\n"}));
}

// Size 1 splits every CR from its LF, while 64 already exceeds both streams, so 64 and 4096
// deliver them whole.
INSTANTIATE_TEST_SUITE_P(OneByteToAll, ChunkSizes, testing::Values(1, 2, 3, 7, 64, 4096));

TEST(LineFramer, IncompleteLineWaitsForItsLineFeed) {
  LineFramer framer;
  framer.feed("Wifi Conn");
  EXPECT_EQ(framer.next_line(), std::nullopt);
  framer.feed("ected\r");
  EXPECT_EQ(framer.next_line(), std::nullopt);
  framer.feed("\nSucc");
  EXPECT_EQ(framer.next_line(), "Wifi Connected\r\n");
  EXPECT_EQ(framer.next_line(), std::nullopt);
}

TEST(LineFramer, MebibyteWithoutLineFeedIsDroppedAndTheNextLineStillArrives) {
  LineFramer framer;
  framer.feed("held\n");
  const std::string run(4096, 'x');
  for (int i = 0; i < 256; ++i) framer.feed(run);
  // The 256 pieces of 4096 bytes form one overlong line, counted once before its line feed has
  // come.
  EXPECT_EQ(framer.take_overflow_count(), 1u);
  EXPECT_EQ(framer.take_overflow_count(), 0u);
  framer.feed("still the long line\nMACAA:BB:CC:DD:EE:FF\r\n");
  EXPECT_EQ(take_lines(framer), (Lines{"held\n", "MACAA:BB:CC:DD:EE:FF\r\n"}));
  EXPECT_EQ(framer.take_overflow_count(), 0u);
}

TEST(LineFramer, LineOfExactlyTheLimitIsKeptOneByteMoreIsNot) {
  LineFramer framer;
  const std::string longest(LineFramer::kMaxLine, 'a');
  for (char c : longest + "\n" + longest + "b\n") framer.feed(std::string_view(&c, 1));
  EXPECT_EQ(take_lines(framer), (Lines{longest + "\n"}));
  EXPECT_EQ(framer.take_overflow_count(), 1u);
}

TEST(LineFramer, EveryOverlongLineInOneFeedIsCounted) {
  LineFramer framer(8);
  // The last run has no line feed yet, but its 10 bytes are already over 8, so it counts as the
  // third.
  framer.feed("0123456789\nok\n0123456789abc\n0123456789");
  EXPECT_EQ(take_lines(framer), (Lines{"ok\n"}));
  EXPECT_EQ(framer.take_overflow_count(), 3u);
}

TEST(LineFramer, DiscardDropsHeldLinesAndThePartialLineAndReturnsThem) {
  LineFramer framer;
  framer.feed("read\na\nb\npart");
  EXPECT_EQ(framer.next_line(), "read\n");
  EXPECT_EQ(framer.discard(), "a\nb\npart");
  EXPECT_EQ(framer.next_line(), std::nullopt);
  framer.feed("x\n");
  EXPECT_EQ(take_lines(framer), (Lines{"x\n"}));
}

TEST(LineFramer, DiscardWhileDroppingAnOverlongLineKeepsDroppingToItsEnd) {
  LineFramer framer(8);
  // Nine bytes pass the limit of 8, so dropping has begun; had discard forgotten that, "tail\n"
  // would come out as a line.
  framer.feed("123456789");
  framer.discard();
  framer.feed("tail\nnext\n");
  EXPECT_EQ(take_lines(framer), (Lines{"next\n"}));
}

// A framer that re-scans or erases from the front per line takes minutes here.
TEST(LineFramer, ManyLinesInOneChunkTakeLinearTime) {
  std::string stream;
  constexpr int kLines = 500'000;
  for (int i = 0; i < kLines; ++i) stream += "200 " + std::to_string(i) + "\n";
  LineFramer framer;
  framer.feed(stream);
  int count = 0;
  std::string last;
  while (auto line = framer.next_line()) {
    ++count;
    last = std::move(*line);
  }
  EXPECT_EQ(count, kLines);
  EXPECT_EQ(last, "200 " + std::to_string(kLines - 1) + "\n");
}

}  // namespace
