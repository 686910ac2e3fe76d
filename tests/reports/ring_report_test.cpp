#include <gtest/gtest.h>

#include <string>

#include "common/console.h"
#include "common/platform/headless.h"
#include "reports/archive_report.h"
#include "reports/text_report.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/ring.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

std::string without_trailing_blanks(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A test answered and archived by the real programs, then reopened in
// dalvo2 in the same run: the tool lists what dalvo2 shows for it.
TEST(RingArchive, ToolListsWhatDalvo2ShowsWhenItReopensTheTest) {
  TempDir dir;
  HeadlessPlatform platform;
  platform.idle_poll_limit = 20000;
  Console console(platform, dir.path());
  platform.press(" ");  // the launcher's logo
  platform.press("~");  // the questionnaire's shortcut past the study profile: grade 9
  platform.press("f");
  platform.press("d");  // the detailed analysis: answers 0-9
  // Answers 0-9 in turn, the school level question 2.
  for (int q = 1; q <= 180; ++q) platform.press(q == 143 ? "2" : std::to_string((q * 7 + 3) % 10));
  platform.press("c");
  platform.press("a", 3000);  // the name asked at the end of the run; keys during it are dropped
  platform.type("na\r");
  // The list after the run, then the archive dialog reopens ana.
  for (const char* k : {"v", "a", "s"}) platform.press(k);
  platform.type("ana\r");
  platform.press("v");  // the best twenty; the script then runs dry at the menu
  const RingRun run = run_ring(console, "tarvelin", 3);
  ASSERT_TRUE(run.script_exhausted);
  ASSERT_TRUE(file_exists(dir, "ana.krk"));
  ASSERT_TRUE(screen_shows(console, "(em %)   ana.krk"));

  const ArchiveReport report = read_archive_report(dir.file("ana.krk"));
  ASSERT_FALSE(report.damage) << *report.damage;
  EXPECT_EQ(report.mode, ScoreMode::capacity);
  EXPECT_FALSE(report.rescored_differs);
  EXPECT_EQ(report.sex, 2);
  EXPECT_EQ(report.school_level, 2);
  EXPECT_EQ(report.study_grade, 9);
  const std::vector<std::string> rows = ranked_rows(report, false);
  ASSERT_EQ(rows.size(), 20u);
  for (int k = 1; k <= 20; ++k) {
    const int row = row_of_place(console, k);
    ASSERT_NE(row, 0) << "place " << k << "\n" << screen_dump(console);
    EXPECT_EQ(without_trailing_blanks(screen_row(console, row)), rows[static_cast<size_t>(k - 1)]) << "place " << k;
  }
}

}  // namespace
