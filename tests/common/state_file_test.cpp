/*
 * Checks how StateArrays are stored in pro.dat and read back, using real files in the fixture's
 * directory. Tests fill the arrays and write them, then either inspect the raw bytes to pin the
 * layout or read into second arrays to pin the round trip. A record takes 126 bytes: rating as a
 * double at 0, the 102-byte entry at 8, ranking at 110 and score at 118. One test instead covers
 * the message and exit status of a program that ended without a test.
 */
#include "common/state_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/program.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

// Records count from 1, so field(f, 5, 110) starts at byte 4 * 126 + 110 = 614. The bytes are
// copied because such an offset need not be aligned for a double; the file must hold all eight of
// them.
double field(const std::string& file, int record, int offset) {
  double d;
  std::memcpy(&d, file.data() + (record - 1) * 126 + offset, 8);
  return d;
}

class StateFileTest : public HeadlessConsoleTest {};

TEST_F(StateFileTest, RecordLayoutIsLittleEndianDoublesAroundTheEntry) {
  StateArrays s(300);
  s.rating[5] = 7;
  s.rating[190] = 4;
  s.entry[5] = std::string(102, 'e');
  s.ranking[5] = 12;
  s.score[5] = 3456;
  write_state_file(console, s, 300);
  const std::string f = read_bytes(dir.file("pro.dat"));
  ASSERT_EQ(f.size(), 37800u);
  // Compared as raw bytes, since field() takes the host's byte order and could hide a swap.
  EXPECT_EQ(f.substr(4 * 126, 8), std::string("\0\0\0\0\0\0\x1c\x40", 8));  // 7.0
  EXPECT_EQ(f.substr(4 * 126 + 8, 102), std::string(102, 'e'));
  EXPECT_EQ(field(f, 5, 110), 12.0);
  EXPECT_EQ(field(f, 5, 118), 3456.0);
  for (int r : {191, 215, 300}) EXPECT_EQ(field(f, r, 0), 4.0) << r;  // repeats record 190
  EXPECT_EQ(f.substr(9 * 126 + 8, 102), std::string(102, '\0'));
}

TEST_F(StateFileTest, ValuesComeBackBitForBit) {
  StateArrays out(215);
  out.rating[1] = 0.1f;
  out.rating[190] = 9;
  out.score[215] = 1.0f / 3.0f;
  out.entry[215] = std::string(102, '\xB3');
  write_state_file(console, out, 215);
  StateArrays in(215);
  EXPECT_EQ(read_state_file(console, in), 9.0f);
  EXPECT_EQ(std::memcmp(&in.rating[1], &out.rating[1], sizeof(float)), 0);
  EXPECT_EQ(in.score[215], out.score[215]);
  EXPECT_EQ(in.entry[215], out.entry[215]);
}

TEST_F(StateFileTest, RewritingFewerRecordsKeepsTheRest) {
  StateArrays launcher(300);
  launcher.entry[250] = std::string(102, 't');
  write_state_file(console, launcher, 300);
  StateArrays q(215);
  q.rating[189] = 2;
  // The shorter write must leave the tail alone: truncating would cut the file to 215 * 126 =
  // 27090 bytes and lose record 250.
  write_state_file(console, q, 215);
  const std::string f = read_bytes(dir.file("pro.dat"));
  ASSERT_EQ(f.size(), 37800u);
  EXPECT_EQ(f.substr(249 * 126 + 8, 102), std::string(102, 't'));
  EXPECT_EQ(field(f, 189, 0), 2.0);
}

TEST_F(StateFileTest, MissingFileReadsAsZerosAndIsNotCreated) {
  StateArrays s(215);
  // A stale value, so that a reader that left the arrays untouched would fail.
  s.rating[189] = 5;
  read_state_file(console, s);
  EXPECT_EQ(s.rating[189], 0.0f);
  EXPECT_EQ(s.entry[1], std::string(102, '\0'));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pro.dat")));
}

TEST_F(StateFileTest, EndingWithoutATestIsSaidOnceOnStandardError) {
  const struct {
    const char* what;
    bool file;
    void (*end)(Console&);
    const char* line;
  } cases[] = {
      {"no file", false, [](Console& con) { end_without_test(con); },
       "dalvo2: não existe o arquivo pro.dat; o teste começa com tarvelin\n"},
      {"a file of another stage", true, [](Console& con) { end_without_test(con); },
       "dalvo2: o arquivo pro.dat não traz um teste para este programa; o teste começa com tarvelin\n"},
      {"a damaged file", true, [](Console& con) { end_without_test(con, "sexo inválido no registro 187"); },
       "dalvo2: o arquivo pro.dat está danificado: sexo inválido no registro 187; o teste começa com tarvelin\n"},
  };
  for (const auto& c : cases) {
    if (c.file) std::ofstream(dir.file("pro.dat")) << "x";
    const ProgramResult result = run_body(console, c.end);
    EXPECT_EQ(result.outcome, ProgramResult::Outcome::ended) << c.what;
    // The capture spans both calls, so comparing with a single line also proves that the second
    // prints nothing. The first call turns status 0 into 1 and uses up the pending message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status_after(0, "dalvo2"), 1) << c.what;
    EXPECT_EQ(exit_status_after(0, "dalvo2"), 0) << c.what << ": said once";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  EXPECT_EQ(exit_status_after(3, "dalvo2"), 3) << "a program that had its test keeps its status";
}

TEST_F(StateFileTest, ShortFileReadsZerosBeyondItsEnd) {
  StateArrays s(215);
  s.rating[189] = 3;
  write_state_file(console, s, 189);
  StateArrays in(215);
  in.score[200] = 9;
  read_state_file(console, in);
  EXPECT_EQ(in.rating[189], 3.0f);
  EXPECT_EQ(in.score[200], 0.0f);
}

TEST_F(StateFileTest, UpperCaseFileIsFoundByReaderAndWriter) {
  std::ofstream(dir.file("PRO.DAT"), std::ios::binary) << std::string(126 * 189, '\0');
  StateArrays s(215);
  s.rating[189] = 1;
  // Growth from 189 to 215 records in PRO.DAT, with no pro.dat beside it, shows that the existing
  // file was extended.
  write_state_file(console, s, 215);
  EXPECT_FALSE(std::ifstream(dir.file("pro.dat")).good());
  EXPECT_EQ(read_bytes(dir.file("PRO.DAT")).size(), 215u * 126);
}

TEST_F(StateFileTest, DamagedNumbersNarrowWithoutUndefinedBehaviour) {
  std::string rec(126, '\0');
  // 1e300 is far above the largest float, about 3.4e38, and must arrive as infinity, while NaN
  // must stay NaN.
  const double huge = 1e300, nan = std::nan("");
  std::memcpy(rec.data(), &huge, 8);
  std::memcpy(rec.data() + 118, &nan, 8);
  std::ofstream(dir.file("pro.dat"), std::ios::binary) << rec;
  StateArrays s(215);
  read_state_file(console, s);
  EXPECT_TRUE(std::isinf(s.rating[1]));
  EXPECT_TRUE(std::isnan(s.score[1]));
}

}  // namespace
