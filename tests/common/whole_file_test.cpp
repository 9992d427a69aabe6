#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, GivesEveryByte) {
  TempWorkDir dir;
  // Empty, with a NUL and CR LF, and longer than one read.
  for (const std::string& content :
       {std::string(), std::string("a\0b\r\n", 5), std::string(200'000, 'x') + "end"}) {
    std::ofstream("file", std::ios::binary) << content;
    EXPECT_EQ(read_whole_file("file"), content);
  }
}

TEST(ReadWholeFile, ThrowsTheSystemsWordsForWhatCannotBeRead) {
  TempWorkDir dir;
  fs::create_directory("folder");
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"missing", "No such file or directory"}, {"folder", "Is a directory"}};
  for (const auto& c : cases) {
    try {
      read_whole_file(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const FileReadError& error) {
      EXPECT_EQ(error.path(), c.path);
      EXPECT_STREQ(error.what(), c.reason);
    }
  }
}

}  // namespace
