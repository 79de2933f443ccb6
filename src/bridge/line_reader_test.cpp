/*
 * Tests LineReader on real descriptors: each input goes into a temporary file, which is rewound
 * and read line by line until nullopt. The cases cover splitting and "\r" handling, the longest
 * line the buffer can hold, and what is reported when a line exceeds it.
 */
#include "bridge/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvarine {
namespace {

// Every line the reader delivers for `input`, in order.
std::vector<std::string> lines(const std::string& input) {
  char path[] = "/tmp/solvarine-lines-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(static_cast<ssize_t>(input.size()), ::write(fd, input.data(), input.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(path);
  LineReader reader(fd);
  std::vector<std::string> out;
  while (auto line = reader.next()) out.emplace_back(*line);
  ::close(fd);
  return out;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsLinesAndDropsCarriageReturns) {
  EXPECT_EQ((Lines{"a", "", "b", "c\rd"}), lines("a\n\nb\r\nc\rd\n"));
  EXPECT_EQ((Lines{"last"}), lines("last"));
  // The unterminated last line also loses its "\r".
  EXPECT_EQ((Lines{"last"}), lines("last\r"));
  EXPECT_EQ(Lines{}, lines(""));
}

TEST(LineReader, AcceptsLinesUpTo65535BytesBeforeTheNewline) {
  std::string longest(65535, 'x');
  auto got = lines(longest + "\n" + "after\n");
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(longest, got[0]);
  EXPECT_EQ("after", got[1]);
  // The "\r" takes up buffer space before it is dropped: 65534 bytes plus "\r\n" fill exactly
  // 65536.
  got = lines(std::string(65534, 'y') + "\r\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(65534u, got[0].size());
}

TEST(LineReader, LongerLineEndsTheInput) {
  // The reader does not skip ahead to the next "\n" after a line too long, so "never" is not
  // delivered.
  EXPECT_EQ((Lines{"first"}), lines("first\n" + std::string(65536, 'x') + "\nnever\n"));
  // Here 65535 bytes and the "\r" fill the buffer before the "\n" is reached.
  EXPECT_EQ((Lines{"first"}), lines("first\n" + std::string(65535, 'x') + "\r\n"));
}

TEST(LineReader, SaysWhetherTheInputEndedOnALineTooLong) {
  // In the third case one byte of the buffer stays free, so the read that finds the end of the
  // file still takes place and the line is delivered. With 65536 bytes the limit is hit before
  // that read.
  const struct {
    std::string input;
    bool overLong;
  } cases[] = {{"a\n" + std::string(65536, 'x'), true},
               {std::string(65535, 'x') + "\n", false},
               {std::string(65535, 'x'), false},
               {"", false}};
  for (const auto& c : cases) {
    char path[] = "/tmp/solvarine-lines-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(static_cast<ssize_t>(c.input.size()), ::write(fd, c.input.data(), c.input.size()));
    ::lseek(fd, 0, SEEK_SET);
    ::unlink(path);
    LineReader reader(fd);
    while (reader.next()) {
    }
    ::close(fd);
    EXPECT_EQ(c.overLong, reader.overLong()) << c.input.size() << " bytes";
  }
}

}  // namespace
}  // namespace solvarine
