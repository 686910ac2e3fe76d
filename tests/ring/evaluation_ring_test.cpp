#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/lab_switches.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "common/state_file.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

// Binary mode and stream buffer iterators keep every byte, line ends and blanks included. A file
// that cannot be opened gives an empty string, which the size checks then catch.
std::string file_bytes(const TempDir& dir, const std::string& name) {
  std::ifstream in(dir.file(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows of one printed list, without its head (which names the archive).
std::vector<std::string> printed_lists(const std::string& printed) {
  std::vector<std::string> lists;
  const std::string head = "(em %)  ";
  for (size_t at = printed.find(head); at != std::string::npos; at = printed.find(head, at + 1)) {
    // Skipping to the end of the head line drops the archive name, so lists printed under
    // different names can be compared.
    const size_t rows = printed.find("\r\n", at);
    // A list ends at a line that starts with a blank and 0xC4, "─" in code page 850. The search
    // begins after the head's own line end, so a rule directly below the head does not give an
    // empty list.
    const size_t end = printed.find("\r\n \xC4", rows + 2);
    lists.push_back(printed.substr(rows, end == std::string::npos ? std::string::npos : end - rows));
  }
  return lists;
}

class Ring : public HeadlessConsoleTest {
 protected:
  void SetUp() override { platform.idle_poll_limit = 20000; }

  // From the launcher's logo through a rapid test: every answer "yes",
  // the school level 1. The questionnaire's hidden "~" skips the first
  // phase with study grade 9.
  void answer_a_new_test() {
    platform.press(" ");
    platform.press("~");
    platform.press("m");
    platform.press("r");
    // Question 143 asks for the school level and refuses "s", so it needs a digit from 1 to 3.
    for (int q = 1; q <= 180; ++q) platform.press(q == 143 ? "1" : "s");
  }
  // Keys pressed during a scoring run are read and dropped by it.
  void after_run(const std::string& key) { platform.press(key, 3000); }
};

TEST_F(Ring, NewTestScoredSavedListedThenReopenedFromTheArchive) {
  answer_a_new_test();
  platform.press("c");
  // This "a" is the first letter of the file name and makes "ana" with the "na" typed next. It is
  // held back because the scoring run would swallow it.
  after_run("a");
  platform.type("na\r");
  for (const char* k : {"v", "i", "v", "a", "s"}) platform.press(k);
  platform.type("ana\r");
  for (const char* k : {"v", "i", "v", "\x1b"}) platform.press(k);

  const RingRun run = run_ring(console, "tarvelin");
  EXPECT_FALSE(run.script_exhausted);
  EXPECT_EQ(run.programs, (std::vector<std::string>{"tarvelin", "dalvo1", "dalvo2"}));
  EXPECT_EQ(run.last.outcome, ProgramResult::Outcome::ended);
  EXPECT_EQ(platform.keys_left(), 0u);

  const std::string archive = file_bytes(dir, "ana.krk");
  // 27090 bytes are 215 records of 126. The offsets below count from 0: 188 is record 189, the run
  // stage, and 189 is record 190, the study grade of 9 that "~" gave.
  ASSERT_EQ(archive.size(), 27090u);
  EXPECT_EQ(decode_record(archive.substr(188 * kRecordLength, kRecordLength)).rating, 3);
  EXPECT_EQ(decode_record(archive.substr(189 * kRecordLength, kRecordLength)).rating, 9);

  const auto lists = printed_lists(platform.printed);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], lists[1]) << "the reopened test lists the same professions";
  size_t rows = 0;
  // 0xB3 is "│" in code page 850; one such mark is counted for each profession listed.
  for (size_t at = lists[0].find("\xB3Ind="); at != std::string::npos; at = lists[0].find("\xB3Ind=", at + 1)) ++rows;
  EXPECT_EQ(rows, 20u);
  EXPECT_NE(platform.printed.find("(em %)  ana.krk"), std::string::npos);
}

TEST_F(Ring, WillModeThenANewTestStartsTheLauncherAgain) {
  answer_a_new_test();
  platform.press("v");
  after_run("t");
  for (const char* k : {" ", " ", "r", "x"}) platform.press(k);

  // The limit of 4 leaves room for the launcher's second start, which is what this test is after.
  const RingRun run = run_ring(console, "tarvelin", 4);
  EXPECT_EQ(run.programs, (std::vector<std::string>{"tarvelin", "dalvo1", "dalvo2", "tarvelin"}));
  EXPECT_TRUE(run.script_exhausted) << "the launcher's logo waits for a key";
}

TEST_F(Ring, EscDuringScoringSavesThePartialRunForTheArchiveDialog) {
  answer_a_new_test();
  platform.press("c");
  platform.press("\x1b", 100);
  const RingRun run = run_ring(console, "tarvelin", 3);
  EXPECT_EQ(run.last.outcome, ProgramResult::Outcome::ended);
  const std::string state = file_bytes(dir, "pro.dat");
  EXPECT_EQ(decode_record(state.substr(188 * kRecordLength, kRecordLength)).rating, 3);
  // 300 records of 126 bytes: the partial save replaces the first 215 and must not shorten the
  // file.
  EXPECT_EQ(state.size(), 37800u) << "records 216-300 stay as the launcher left them";

  // The next start goes to the archive dialog.
  HeadlessPlatform again;
  // A new platform and console share only the directory with the first run, so what dalvo2 shows
  // here can come only from the saved file. With no keys queued it stops at its first question.
  again.idle_poll_limit = 2000;
  Console second(again, dir.path());
  const RingRun next = run_ring(second, "dalvo2", 1);
  EXPECT_TRUE(next.script_exhausted);
  EXPECT_NE(screen_row(second, 3).find("Deseja Relação dos Testes Arquivados S/N?"), std::string::npos)
      << screen_row(second, 3);
}

TEST_F(Ring, ArchivedChoiceOfTheQuestionnaireOpensTheArchiveDialog) {
  platform.press(" ");
  platform.press("a");
  platform.press("n");
  const RingRun run = run_ring(console, "tarvelin", 4);
  EXPECT_EQ(run.programs, (std::vector<std::string>{"tarvelin", "dalvo1", "dalvo2", "tarvelin"}));
}

}  // namespace

// In the school's lab the assessment stays with the counsellor unless the
// lab shows it: the same keys, the same menu and the same archive, and in
// the box either the assessment or the words that it stays with the
// counsellor. Without the variable the ring is as it always was.
TEST(RingInTheLab, TheAssessmentStaysWithTheCounsellorAndTheArchiveIsTheSame) {
  struct Case {
    const char* value;  // TARVELIN_COMENTARIOS, nullptr unset
    const char* row_15;
  };
  const Case cases[] = {
      {nullptr, "Aluno Muito Bom/ Exepcional/Chance"},
      {"sim", "Aluno Muito Bom/ Exepcional/Chance"},
      {"nao", "Os comentários sobre o estudo"},
  };
  std::vector<std::string> archives;
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(voctest::base::lab_switches::kComments, c.value, 1);
    } else {
      ::unsetenv(voctest::base::lab_switches::kComments);
    }
    TempDir dir;
    HeadlessPlatform platform;
    platform.idle_poll_limit = 20000;
    Console console(platform, dir.path());
    platform.press(" ");
    platform.press("~");
    platform.press("m");
    platform.press("r");
    for (int q = 1; q <= 180; ++q) platform.press(q == 143 ? "1" : "s");
    platform.press("c");
    platform.press("a", 3000);  // the archive's name, asked at the end of the run
    platform.type("na\r");
    platform.press("v");
    platform.press("c");
    const RingRun run = run_ring(console, "tarvelin", 3);
    ::unsetenv(voctest::base::lab_switches::kComments);
    EXPECT_TRUE(run.script_exhausted) << (c.value ? c.value : "unset");
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += screen_row(console, row) + "\n";
    EXPECT_NE(screen.find("C-Comentarios"), std::string::npos) << "the menu is the same\n" << screen;
    EXPECT_NE(screen_row(console, 15).find(c.row_15), std::string::npos) << screen;
    archives.push_back(file_bytes(dir, "ana.krk"));
  }
  ASSERT_EQ(archives[0].size(), 27090u);
  EXPECT_EQ(archives[1], archives[0]);
  EXPECT_EQ(archives[2], archives[0]);
}
