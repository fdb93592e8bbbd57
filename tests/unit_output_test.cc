/*
 * Checks line output and number formatting by the exact bytes they produce. EmitText gathers
 * pieces in a DumpLine and writes to its out_fd, which WriteRecorder points at one end of a socket
 * pair so the other end shows what was sent. The formatters fill a caller's buffer, which the
 * tests compare by explicit length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dump_records.h"
#include "output.h"

namespace {

// A datagram socket keeps the boundaries of every write, so the test sees
// exactly how the output was cut into write calls.
class WriteRecorder {
 public:
  WriteRecorder() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    line.out_fd = fds_[0];
  }
  ~WriteRecorder() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Drains the queue, so each call returns just the writes since the last one. MSG_DONTWAIT turns
  // an empty queue into an error, which ends the loop; fds_[0] must still be open, since a closed
  // peer yields 0 instead.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      writes.emplace_back(buf, static_cast<size_t>(n));
    }
    return writes;
  }
  void Emit(const std::string& piece) { EmitText(line, piece.data(), piece.size()); }
  std::string Pending() const { return std::string(line.text, line.length); }

  DumpLine line;

 private:
  int fds_[2];
};

using Writes = std::vector<std::string>;

TEST(EmitText, WritesEachLineWholeOnceItsLineFeedArrives) {
  WriteRecorder r;
  r.Emit("AB");
  EXPECT_EQ(r.Writes(), Writes{});
  r.Emit("C\r\nDE");
  EXPECT_EQ(r.Writes(), Writes{"ABC\r\n"});
  EXPECT_EQ(r.Pending(), "DE");
  r.Emit("");
  EXPECT_EQ(r.Pending(), "DE");
  // The pending "DE" leads the first line, giving "DE1\n".
  r.Emit("1\n2\r\n\n3");  // an LF inside a text completes a line too
  EXPECT_EQ(r.Writes(), (Writes{"DE1\n", "2\r\n", "\n"}));
  EXPECT_EQ(r.Pending(), "3");
}

TEST(EmitText, FailedWriteStopsAllFurtherOutput) {
  DumpLine line;
  // On Linux /dev/full opens normally but fails writes with ENOSPC.
  line.out_fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(line.out_fd, 0);
  EmitText(line, "x\r\n", 3);
  EXPECT_TRUE(line.write_failed);
  EXPECT_EQ(line.length, 0u);
  // Without the failure flag, "y" would stay pending and length would be 1.
  EmitText(line, "y", 1);
  EXPECT_EQ(line.length, 0u);
  close(line.out_fd);
}

TEST(WriteHandle, WritesNothingForNonPositiveCounts) {
  WriteRecorder r;
  EXPECT_TRUE(WriteHandle(r.line.out_fd, "abc", 0));
  EXPECT_TRUE(WriteHandle(r.line.out_fd, "abc", -5));
  EXPECT_EQ(r.Writes(), Writes{});
  EXPECT_FALSE(WriteHandle(-1, "abc", 3));
}

TEST(FormatKeystrokes, SixCharactersWithThousandsSuffix) {
  // From 100000 the total is cut to thousands, so 108599 gives 108k; from 100000000 the thousands
  // need six digits and only the k remains.
  const std::pair<int64_t, const char*> cases[] = {
      {-1, "      "},        {0, "      "},        {7, "    7 "},
      {12, "   12 "},        {123, "  123 "},       {4321, " 4321 "},
      {10000, "10000 "},
      {99999, "99999 "},     {100000, "  100k"},    {100999, "  100k"},
      {108599, "  108k"},    {16777215, "16777k"},  {99999999, "99999k"},
      {100000000, "     k"}, {int64_t{3} << 31, "     k"},  // no 32-bit wrap
  };
  for (const auto& [total, text] : cases) {
    char out[kKeystrokeFieldWidth];
    FormatKeystrokes(total, out);
    EXPECT_EQ(std::string(out, sizeof out), text) << total;
  }
}

TEST(FormatNumbers, RightJustifiedWithFill) {
  char out[16];
  FormatFixed(5, 2, '0', out);
  EXPECT_EQ(std::string(out, 2), "05");
  FormatFixed(0, 3, ' ', out);
  EXPECT_EQ(std::string(out, 3), "  0");
  // The width is a minimum: longer numbers keep all their digits, and the returned length tells
  // how many.
  EXPECT_EQ(std::string(out, FormatRight(123456, 2, '0', out)), "123456");
  EXPECT_EQ(std::string(out, FormatRight(4294967295u, 1, ' ', out)), "4294967295");
}

}  // namespace
