/*
 * Runs the whole dalvo1 program on the headless console against a real state file and compares
 * that file with its bytes from before the run. Keys are queued first, then run() takes them
 * through the start menu, the study-profile questions and the aptitude questions. A full test
 * writes the file and hands over to dalvo2, Esc ends without writing, and a script that runs out
 * throws ScriptExhausted, which leaves the screen to be read. The program starts only on a file
 * whose run stage is 1, so each test depends on the file that the fixture or the test itself
 * prepares.
 */
#include "questionnaire/questionnaire.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "common/keys.h"
#include "common/program.h"
#include "common/state_file.h"
#include "scoring/archive_check.h"
#include "tests/questionnaire/questionnaire_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;

namespace {

using Outcome = ProgramResult::Outcome;

// More records than the 215 professions, so that there is a tail, 216 to 300, which the
// questionnaire must leave alone.
constexpr int kLauncherRecords = 300;

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Records count from 1 and their numbers are 8-byte doubles, copied out with memcpy because the
// offset need not be aligned. Nothing checks the length here: the file must reach past the number
// asked for.
double number_at(const std::string& file, int record, int offset) {
  double v;
  std::memcpy(&v, file.data() + (record - 1) * kRecordLength + offset, sizeof v);
  return v;
}

// The line character is several bytes long in UTF-8, so n of them have to be appended one at a
// time.
std::string rule(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

// A state file as the launcher leaves it, with every slot marked (with
// values a fresh file may hold) so that what the questionnaire keeps can be
// told from what it sets. No answer is marked with the digit that the
// detailed test below gives it.
class Dalvo1 : public QuestionnaireTest {
 protected:
  Dalvo1() {
    StateArrays launcher(kLauncherRecords);
    for (int i = 1; i <= kLauncherRecords; ++i) {
      std::string entry = "profissao-" + std::to_string(i);
      entry.resize(kEntryLength, '-');
      launcher.entry[static_cast<size_t>(i)] = entry;
      // The first 215 ranks run backwards from 215 to 1, each used once; from record 216 on the
      // rank is the record's own number.
      launcher.ranking[static_cast<size_t>(i)] = static_cast<float>(i <= kProfessions ? kProfessions + 1 - i : i);
      launcher.score[static_cast<size_t>(i)] = static_cast<float>(3 * i);
    }
    // Slot 1 is marked 9 - 7 = 2, while the detailed test answers question 1 with 7. A digit d and
    // its mark 9 - d can't be equal, since 9 is odd, so an answer that was not written shows up.
    for (int slot = 1; slot <= kAptitudeQuestions; ++slot)
      launcher.rating[slot] = static_cast<float>(9 - (slot * 7) % 10);
    for (int slot = kAptitudeQuestions + 1; slot < kSexSlot; ++slot)
      launcher.rating[slot] = 100.0f + static_cast<float>(slot);
    // None of the grades that the tests on this file expect (4, 9 and 2), so a grade left
    // unwritten is noticed.
    launcher.rating[kStudyGradeSlot] = 7;
    launcher.rating[kRunStageSlot] = 1;
    write_state_file(console, launcher, kLauncherRecords);
    // Taken from the disk and not from the arrays, so that later comparisons are byte for byte.
    original = read_bytes(file());
  }

  std::string file() const { return dir.file("pro.dat"); }
  // EndProgram comes back from here as Outcome::ended, but ScriptExhausted passes through to the
  // test.
  ProgramResult run() { return run_body(console, dalvo1); }
  void keys(const std::string& ks) {
    for (char k : ks) platform.press(std::string(1, k));
  }
  // Starts from the original bytes each time, so the stage is the one number that differs from a
  // fresh file. It is written as a raw double, which allows NaN, infinity and values too large for
  // a float.
  void set_run_stage(double stage) {
    std::string bytes = original;
    std::memcpy(bytes.data() + (kRunStageSlot - 1) * kRecordLength, &stage, sizeof stage);
    spit(file(), bytes);
  }

  // Every record of the written file: answers, the slots the questionnaire
  // sets, and everything else as the launcher left it.
  void expect_written(const std::vector<float>& answers, float sex, float school_level, float grade) {
    // The sizes are compared first because the reads below rely on them. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    const std::string written = read_bytes(file());
    ASSERT_EQ(written.size(), original.size());
    for (int i = 1; i <= kProfessions; ++i) {
      // The default is the launcher's own number, and each later condition overrides the ones
      // before it. The grade is expected in more than one slot: it fills the records from
      // kStudyGradeSlot to 215.
      double expected = number_at(original, i, 0);
      if (i <= kAptitudeQuestions) expected = answers[static_cast<size_t>(i - 1)];
      if (i == kSexSlot) expected = sex;
      if (i == kSchoolLevelSlot) expected = school_level;
      if (i == kRunStageSlot) expected = 2;
      if (i >= kStudyGradeSlot) expected = grade;
      EXPECT_EQ(number_at(written, i, 0), expected) << "rating field of record " << i;
      // The rating takes the first 8 bytes of a record; the rest must not change.
      EXPECT_EQ(written.substr(static_cast<size_t>((i - 1) * kRecordLength + 8), kRecordLength - 8),
                original.substr(static_cast<size_t>((i - 1) * kRecordLength + 8), kRecordLength - 8))
          << "entry, ranking and score of record " << i;
    }
    const size_t kept = static_cast<size_t>(kProfessions * kRecordLength);
    EXPECT_EQ(written.substr(kept), original.substr(kept)) << "records beyond 215";
  }

  std::string original;
};

TEST_F(Dalvo1, StartMenuScreen) {
  EXPECT_THROW(run(), ScriptExhausted);
  // Each later box stands 10 columns to the right of the one before and 5 rows lower, and covers
  // its corner. Behind each lies a second frame, drawn black on black, whose lines are found in
  // the text although they can't be seen.
  const std::vector<std::string> rows = {
      blanks(19) + "TESTE VOCACIONAL: PROFISSÕES - TARVELIN 1.1-" + blanks(9) + "Lorvanes",
      blanks(75) + "Som:S",
      "    Deseja Teste:" + blanks(63),
      blanks(80),
      blanks(80),
      blanks(14) + "┌" + rule(29) + "┐" + blanks(35),
      blanks(14) + "│┌" + rule(29) + "┐" + blanks(34),
      blanks(14) + "││" + blanks(29) + "│" + blanks(34),
      blanks(14) + "││" + blanks(9) + "N= Novo" + blanks(13) + "│" + blanks(34),
      blanks(14) + "││" + blanks(29) + "│" + blanks(34),
      blanks(14) + "└│" + blanks(8) + "┌" + rule(29) + "┐" + blanks(25),
      blanks(15) + "└" + rule(8) + "│┌" + rule(29) + "┐" + blanks(24),
      blanks(24) + "││" + blanks(29) + "│" + blanks(24),
      blanks(24) + "││" + blanks(8) + "A= Arquivado" + blanks(9) + "│" + blanks(24),
      blanks(24) + "││" + blanks(29) + "│" + blanks(24),
      blanks(24) + "└│" + blanks(8) + "┌" + rule(29) + "┐" + blanks(15),
      blanks(25) + "└" + rule(8) + "│┌" + rule(29) + "┐" + blanks(14),
      blanks(34) + "││" + blanks(29) + "│" + blanks(14),
      blanks(34) + "││" + blanks(7) + "I= Informaçoes" + blanks(8) + "│" + blanks(14),
      blanks(34) + "││" + blanks(29) + "│" + blanks(14),
      blanks(34) + "└│" + blanks(29) + "│" + blanks(14),
      blanks(35) + "└" + rule(29) + "┘" + blanks(14),
      blanks(80),
      blanks(80),
      "(Esc: Sair)" + blanks(52) + "(Nao use o Mouse)",
  };
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), rows[static_cast<size_t>(r - 1)]) << "row " << r;

  struct Colour {
    int row, col, fg, bg;
  };
  // Points chosen at the edges of the coloured areas: the prompt ends at column 17 of row 3, for
  // example, so column 18 already has the screen's 0 on 7.
  const std::vector<Colour> colours = {
      {1, 1, 14, 1},  {1, 20, 14, 1}, {1, 48, 10, 1},  {1, 73, 9, 1},  {2, 1, 0, 7},   {2, 76, 0, 7},  {3, 1, 11, 5},
      {3, 5, 11, 5},  {3, 18, 0, 7},  {6, 15, 0, 0},   {7, 16, 1, 3},  {8, 30, 1, 3},  {9, 26, 10, 3}, {11, 25, 0, 0},
      {12, 26, 7, 1}, {13, 40, 7, 1}, {14, 35, 10, 1}, {16, 35, 0, 0}, {17, 36, 7, 5}, {18, 50, 7, 5}, {19, 44, 10, 5},
      {22, 66, 7, 5}, {25, 1, 4, 0},  {25, 30, 4, 0},  {25, 80, 4, 0}, {24, 1, 0, 7},
  };
  for (const Colour& c : colours) {
    EXPECT_EQ(fg(c.row, c.col), c.fg) << c.row << "," << c.col;
    EXPECT_EQ(bg(c.row, c.col), c.bg) << c.row << "," << c.col;
  }
  ASSERT_EQ(platform.tones.size(), 1u);
  EXPECT_EQ(platform.tones[0].frequency, 0);  // the sound comes on only after the first tone
}

// Refused keys are taken from the queue without a tone or a beep, and the menu is not drawn again:
// the one tone is from its first drawing.
TEST_F(Dalvo1, KeysTheMenuIgnores) {
  for (const std::string& k :
       {std::string("D"), std::string("5"), std::string("\r"), std::string(" "), std::string(kUp)}) {
    platform.press(k);
  }
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(text(3, 5, 13), "Deseja Teste:");
  EXPECT_EQ(platform.tones.size(), 1u);
  EXPECT_EQ(platform.beeps, 0);
}

TEST_F(Dalvo1, EscLeavesWithoutWriting) {
  platform.press("\x1b");
  const ProgramResult result = run();
  EXPECT_EQ(result.outcome, Outcome::ended);
  EXPECT_EQ(platform.beeps, 1);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), blanks(80)) << r;
  EXPECT_EQ(fg(1, 1), 7);
  EXPECT_EQ(bg(1, 1), 0);
  EXPECT_EQ(read_bytes(file()), original);
}

// The second pass can start only because the first left the run stage at 1.
TEST_F(Dalvo1, ArchivedStartsTheEvaluationWithoutWriting) {
  for (const char* k : {"a", "A"}) {
    platform.press(k);
    const ProgramResult result = run();
    EXPECT_EQ(result.outcome, Outcome::handed_over);
    EXPECT_EQ(result.next_program, "dalvo2");
    EXPECT_EQ(read_bytes(file()), original);
  }
}

// The failed hand-over is returned as an error in the result and does not escape as an exception.
TEST_F(Dalvo1, MissingEvaluationIsReported) {
  platform.programs.erase("dalvo2");
  platform.press("a");
  platform.press("y");
  const ProgramResult result = run();
  EXPECT_EQ(result.outcome, Outcome::error_reported);
  EXPECT_EQ(result.error, 53);
  EXPECT_EQ(read_bytes(file()), original);
}

// The first s switches the sound off at the menu, N starts the test and the other two answer
// questions. With the sound off the tones are still played, at frequency 0, so they can be
// counted.
TEST_F(Dalvo1, SoundOffSilencesTheTest) {
  keys("sNss");
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_EQ(platform.tones.size(), 4u);  // menu, phase, two answers
  for (const auto& t : platform.tones) EXPECT_EQ(t.frequency, 0);
}

TEST_F(Dalvo1, TheMenuSwitchesTheSoundBackOn) {
  // The n after \x1b ends the hex escape. A digit or a letter from a to f in its place would be
  // read as part of it.
  keys("SI\x1bn");
  EXPECT_THROW(run(), ScriptExhausted);
  // Menu, information page, its click and the menu's tone again, all with
  // the sound off; the redrawn menu turns it on for the phase.
  ASSERT_EQ(platform.tones.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(platform.tones[static_cast<size_t>(i)].frequency, 0) << i;
  EXPECT_EQ(platform.tones[4].frequency, 5000);
  EXPECT_EQ(text(2, 5, 13), "PRIMEIRA FASE");
}

// At the menu, a would hand over to dalvo2. Here it is used up by the information screen's label,
// so the run ends waiting at the menu.
TEST_F(Dalvo1, KeyThatEndsTheLabelHasNoFurtherEffect) {
  platform.press("i");
  platform.press("\r");
  platform.press("a", 20);
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(text(3, 5, 13), "Deseja Teste:");
  EXPECT_EQ(platform.tones.back().frequency, 5000);  // the menu drawn again, sound on
}

TEST_F(Dalvo1, NewDetailedTestWritesEveryAnswer) {
  keys("N");
  keys(std::string(30, 'S'));  // F = 82, U = 94: grade 4
  keys("fd");
  std::vector<float> answers;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    // The digits go 7, 4, 1, 8 and so on, through all ten values in every ten questions, so an
    // answer stored one slot off is noticed. The school-level question gets 2, which must also
    // appear in its separate slot.
    const int digit = q == kSchoolLevelQuestion ? 2 : (q * 7) % 10;
    keys(std::to_string(digit));
    answers.push_back(static_cast<float>(digit));
  }
  const ProgramResult result = run();
  ASSERT_EQ(result.outcome, Outcome::handed_over);
  EXPECT_EQ(result.next_program, "dalvo2");
  EXPECT_EQ(platform.keys_left(), 0u);
  expect_written(answers, 2, 2, 4);
  EXPECT_EQ(text(1, 73, 8), "R: 0    ");
  // The numbering runs through both phases: 30 study-profile questions, then 180 aptitude
  // questions.
  std::vector<int> every(210);
  for (int i = 0; i < 210; ++i) every[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(platform.questions, every) << "each question noted once, in order";
}

// The ~ at the menu skips the study-profile questions and gives grade 9. The rapid test takes s or
// S as 9 and n or N as 0, but digits still count as themselves. The key is picked by q % 5:
// question 1 gets n, stored as 0, and question 5 gets s, stored as 9.
TEST_F(Dalvo1, RapidTestFromTheHiddenKey) {
  keys("~mr");
  std::vector<float> answers;
  const std::string rapid = "sn5SN";
  const float values[] = {9, 0, 5, 9, 0};
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    if (q == kSchoolLevelQuestion) {
      keys("3");
      answers.push_back(3);
    } else {
      keys(std::string(1, rapid[static_cast<size_t>(q % 5)]));
      answers.push_back(values[q % 5]);
    }
  }
  const ProgramResult result = run();
  ASSERT_EQ(result.outcome, Outcome::handed_over);
  expect_written(answers, 1, 3, 9);
  // No study-profile question: menu, sex and analysis tones, then clicks.
  EXPECT_EQ(platform.tones.size(), 3u + kAptitudeQuestions);
  ASSERT_EQ(platform.questions.size(), static_cast<size_t>(kAptitudeQuestions));
  // The skipped study-profile questions keep their numbers, so the first one noted is 31.
  EXPECT_EQ(platform.questions.front(), 31);
  EXPECT_EQ(platform.questions.back(), 210);
}

// Like ~, the ! key skips the study-profile questions, but the grade is 2.
TEST_F(Dalvo1, OtherHiddenKeyGivesGradeTwo) {
  keys("!fd");
  for (int q = 1; q <= kAptitudeQuestions; ++q) keys("1");
  ASSERT_EQ(run().outcome, Outcome::handed_over);
  expect_written(std::vector<float>(kAptitudeQuestions, 1), 2, 1, 2);
}

// Esc comes after the first phase is complete and three aptitude answers are given. None of it may
// reach the file, which is written only once all the questions are answered.
TEST_F(Dalvo1, EscInTheQuestionsLeavesTheFileAsItWas) {
  keys("N");
  keys(std::string(30, 'n'));
  keys("md123\x1b");
  EXPECT_EQ(run().outcome, Outcome::ended);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(read_bytes(file()), original);
}

TEST_F(Dalvo1, AnythingButAFreshFileEndsAtOnce) {
  std::vector<std::pair<std::string, double>> stages = {
      {"stage 0", 0},
      {"stage 2", 2},
      {"stage 3", 3},
      {"stage -1", -1},
      {"stage just above 1", 1.0000001},
      {"stage NaN", std::numeric_limits<double>::quiet_NaN()},
      {"stage huge", 1e300},
      {"stage infinite", -std::numeric_limits<double>::infinity()},
      {"stage tiny", 1e-300},
  };
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  // The last of these holds 188 whole records and 4 bytes of the next, half of the run stage's
  // double.
  std::vector<Case> cases = {
      {"no file", [&] { std::filesystem::remove(file()); }},
      {"empty file", [&] { spit(file(), ""); }},
      {"short garbage", [&] { spit(file(), std::string(100, '\xFF')); }},
      {"cut inside the run stage", [&] { spit(file(), original.substr(0, 188 * kRecordLength + 4)); }},
  };
  // The stage is copied into the function, which is called in the loop below, when this loop's
  // variables are gone.
  for (const auto& [name, stage] : stages) cases.push_back({name, [&, s = stage] { set_run_stage(s); }});

  for (const Case& c : cases) {
    c.prepare();
    const bool existed = std::filesystem::exists(file());
    // A missing file counts as empty text, so the comparison after the run serves both cases.
    const std::string before = existed ? read_bytes(file()) : "";
    // A marked screen in unusual colours, since on a blank one a program that cleared the screen
    // before ending might go unnoticed.
    console.set_colour(14, 2);
    console.move_cursor(12, 30);
    console.print_text("marca");
    const Screen screen = console.screen();
    const ProgramResult result = run();
    EXPECT_EQ(result.outcome, Outcome::ended) << c.name;
    EXPECT_EQ(console.screen(), screen) << c.name;
    EXPECT_TRUE(platform.tones.empty()) << c.name;
    EXPECT_EQ(platform.beeps, 0) << c.name;
    EXPECT_EQ(std::filesystem::exists(file()), existed) << c.name << ": reading creates no file";
    EXPECT_EQ(read_bytes(file()), before) << c.name;
    testing::internal::CaptureStderr();
    // The program itself ends without a word. The advice to start with tarvelin comes from here,
    // where the status 0 passed in becomes 1.
    EXPECT_EQ(exit_status_after(0, "dalvo1"), 1) << c.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("o teste começa com tarvelin"), std::string::npos) << c.name;
  }
}

// Numbers that no program reads and CP850 text of any kind; a ranking, a
// score or a grade beyond what the programs write refuses the file instead
// (tests/evaluation/damaged_files_test.cpp).
TEST_F(Dalvo1, HugeNumbersInAFreshFileAreCarriedThrough) {
  StateArrays odd(kProfessions);
  for (int i = 1; i <= kProfessions; ++i) {
    odd.entry[static_cast<size_t>(i)] = std::string(kEntryLength, '\xFF');
    // Rank and score stand at the top of their ranges, and the same rank in every record is let
    // through too.
    odd.ranking[static_cast<size_t>(i)] = kProfessions;
    odd.score[static_cast<size_t>(i)] = max_possible_score();
  }
  // Close to the largest float, about 3.4e38, so the values must survive the way through the
  // program's floats and back to doubles.
  for (int slot = 181; slot <= 186; ++slot) odd.rating[slot] = 3e38f;
  odd.rating[kStudyGradeSlot] = 9;
  odd.rating[kRunStageSlot] = 1;
  // Only 215 records this time, so expect_written has no tail to compare. The original must be
  // read again, or it would still be the fixture's file of 300.
  write_state_file(console, odd, kProfessions);
  original = read_bytes(file());
  keys("~fd");
  for (int q = 1; q <= kAptitudeQuestions; ++q) keys("3");
  ASSERT_EQ(run().outcome, Outcome::handed_over);
  expect_written(std::vector<float>(kAptitudeQuestions, 3), 2, 3, 9);
}

}  // namespace
