/*
 * Runs the launcher's program body on a headless console and checks how it ends and what it leaves
 * in pro.dat. The normal path writes a full state file, whatever was there before, and hands over
 * to dalvo1; the others remove that program or block the file and expect a reported error. Keys
 * are queued before run_body, since the call returns only after the program has ended.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/program.h"
#include "common/state_file.h"
#include "content/catalogue.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::launcher;

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives the eight bytes of the value as they lie in memory, for comparing with the file byte by
// byte.
std::string double_bytes(double value) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &value, 8);
  return out;
}

// Looks at each row separately, so a text wrapped over two rows is not found.
bool screen_shows(const Console& console, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (screen_row(console, row).find(text) != std::string::npos) return true;
  }
  return false;
}

class Launcher : public HeadlessConsoleTest {};

struct EarlierFile {
  const char* name;
  // No value means that no file is written; an empty string means a file of zero bytes. The test
  // keeps these cases apart.
  std::optional<std::string> bytes;
};

// GoogleTest finds this by its name and argument type and prints the short name instead of
// thousands of raw bytes.
void PrintTo(const EarlierFile& earlier, std::ostream* out) { *out << earlier.name; }

class LauncherStateFile : public Launcher, public ::testing::WithParamInterface<EarlierFile> {};

TEST_P(LauncherStateFile, IsAFreshTestAtRunStageOne) {
  if (GetParam().bytes) write_bytes(dir.file("pro.dat"), *GetParam().bytes);
  platform.press("x");
  const ProgramResult result = run_body(console, tarvelin);

  EXPECT_EQ(result.outcome, ProgramResult::Outcome::handed_over);
  EXPECT_EQ(result.next_program, "dalvo1");
  EXPECT_EQ(platform.keys_left(), 0u);
  // The key that ended the logo must be used up and not passed on to the next program.
  EXPECT_EQ(console.read_key(), "");

  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::string file = read_bytes(dir.file("pro.dat"));
  // 300 records of 126 bytes. The size also shows that a shorter or longer file from before is
  // brought to the same length.
  ASSERT_EQ(file.size(), 37'800u);
  const std::string zero(8, '\0');
  for (int i = 1; i <= 300; ++i) {
    // A record is 8 bytes of number, 102 of text and 16 of zeros. Records count from 1, so record
    // 189, the one holding 1.0, starts at byte 188 * 126 = 23,688.
    const std::string record = file.substr(static_cast<size_t>(i - 1) * 126, 126);
    EXPECT_EQ(record.substr(0, 8), i == 189 ? double_bytes(1.0) : zero) << i;
    EXPECT_EQ(record.substr(8, 102), catalogue.entry[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(record.substr(110, 16), zero + zero) << i;
  }
  // Spot checks that don't rely on build_catalogue: record 110 has a text of zero bytes, and
  // record 300 starts with the given mark.
  EXPECT_EQ(file.substr(109 * 126 + 8, 102), std::string(102, '\0'));
  EXPECT_EQ(file.substr(299 * 126 + 8, 18), "teste------------+");
}

INSTANTIATE_TEST_SUITE_P(WhateverTheFileHeld, LauncherStateFile,
                         ::testing::Values(EarlierFile{"none", std::nullopt}, EarlierFile{"empty", std::string()},
                                           EarlierFile{"an_earlier_test", std::string(215 * 126, '\xAB')},
                                           EarlierFile{"a_full_launcher_file", std::string(300 * 126, '\x5A')}),
                         [](const ::testing::TestParamInfo<EarlierFile>& earlier) {
                           // The name becomes part of the test's name, so it may hold only
                           // letters, digits and underscores.
                           return std::string(earlier.param.name);
                         });

TEST_F(Launcher, MissingQuestionnaireIsReportedUntrapped) {
  // With the next program gone, the handover itself fails.
  platform.programs.erase("dalvo1");
  platform.press("x");  // ends the logo
  platform.press("y");  // answers the report
  const ProgramResult result = run_body(console, tarvelin);

  EXPECT_EQ(result.outcome, ProgramResult::Outcome::error_reported);
  EXPECT_EQ(result.error, 53);
  EXPECT_TRUE(screen_shows(console, "File not found"));
  EXPECT_TRUE(screen_shows(console, "Hit any key to return to system"));
  EXPECT_EQ(platform.keys_left(), 0u);
  // The state file is complete even so, because it is written before the handover is tried.
  EXPECT_EQ(std::filesystem::file_size(dir.file("pro.dat")), 37'800u);
}

TEST_F(Launcher, UnwritableStateFileStopsTheRing) {
  // A directory under the file's name can't be opened for writing, whatever rights the user
  // running the test has.
  std::filesystem::create_directory(dir.file("pro.dat"));
  platform.press("x");
  platform.press("y");
  const ProgramResult result = run_body(console, tarvelin);

  EXPECT_EQ(result.outcome, ProgramResult::Outcome::error_reported);
  EXPECT_TRUE(screen_shows(console, "Hit any key to return to system"));
}

}  // namespace
