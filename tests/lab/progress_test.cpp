// A ring's log read back into the test under way: which keys answered which
// question, however fast they were typed, and what is not a test to resume.
#include "lab/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <numeric>

#include "tests/support/ring.h"

using namespace voctest::lab;
using Kind = ProgressEvent::Kind;
using Where = KeptTest::Where;

namespace {

ProgressEvent program(const std::string& name) { return {Kind::program, name, 0}; }
ProgressEvent keys(const std::string& bytes) { return {Kind::keys, bytes, 0}; }
ProgressEvent question(int q) { return {Kind::question, "", q}; }

std::vector<int> range(int from, int to) {
  std::vector<int> out(static_cast<std::size_t>(to - from + 1));
  std::iota(out.begin(), out.end(), from);
  return out;
}

void add_questions(std::vector<ProgressEvent>& log, int from, int to) {
  for (int q = from; q <= to; ++q) log.push_back(question(q));
}

}  // namespace

TEST(KeptTest, EachQuestionTakesItsKeyHoweverFastTheKeysCame) {
  // The logo's key, the menu's N and the first answers in one burst before
  // the questionnaire said anything; keys no question takes passed over.
  std::vector<ProgressEvent> log = {program("tarvelin"), keys("xNs"), program("dalvo1"),
                                    keys("\x1b[Aqn"),    question(1), question(2)};
  add_questions(log, 3, 3);
  const KeptTest t = kept_test(log);
  EXPECT_EQ(t.where, Where::questionnaire);
  EXPECT_EQ(t.asked, range(1, 3));
  EXPECT_EQ(t.keys, "Nsn") << "one key per answer, the ignored ones left out";
  EXPECT_EQ(t.study, 2);
  EXPECT_TRUE(t.answers.study[0]);
  EXPECT_FALSE(t.answers.study[1]);
  EXPECT_EQ(t.question(), 3);
}

TEST(KeptTest, TheSecondPhaseAfterTheHiddenKeyWithTheSoundOff) {
  std::vector<ProgressEvent> log = {program("tarvelin"), keys(" "), program("dalvo1"), keys("s"),    keys("~"),
                                    keys("f"),           keys("R"), question(31),      keys("sn5x1")};
  add_questions(log, 32, 34);
  const KeptTest t = kept_test(log);
  EXPECT_EQ(t.where, Where::questionnaire);
  EXPECT_EQ(t.keys, "s~frsn5") << "x and 1 are no rapid answers: question 34 is still open";
  EXPECT_TRUE(t.shortcut);
  EXPECT_EQ(t.answers.sex, "F");
  EXPECT_EQ(t.answers.analysis, voctest::scoring::Analysis::rapid);
  EXPECT_EQ(t.aptitude, 3);
  EXPECT_EQ(t.question(), 34);
}

TEST(KeptTest, WhatIsNoTestToResume) {
  struct Case {
    const char* what;
    std::vector<ProgressEvent> log;
    Where where;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, Where::none},
      {"at the menu", {program("tarvelin"), keys("x"), program("dalvo1"), keys("i")}, Where::none},
      {"at the first question", {program("dalvo1"), keys("n"), question(1)}, Where::none},
      {"the evaluation runs",
       {program("dalvo1"), keys("~mr"), question(31), keys("s"), question(32), program("dalvo2")},
       Where::past},
      {"a new test at the logo",
       {program("dalvo1"), keys("n"), question(1), keys("s"), program("tarvelin")},
       Where::none},
      {"questions the keys do not give",
       {program("dalvo1"), keys("n"), question(1), keys("s"), question(5)},
       Where::accessible},
      {"the terminal gave up",
       {program("dalvo1"), keys("ns"), question(1), question(2), {Kind::accessible, "", 0}},
       Where::accessible},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_test(c.log).where, c.where) << c.what;
}

TEST(KeptTest, KeysTheRingHadNotReadWhenItStoppedAnswerNothing) {
  // Typed ahead and logged, but the server was killed before the ring read
  // them: the test stands at the last question the ring asked.
  std::vector<ProgressEvent> log = {program("tarvelin"), keys("x"),    program("dalvo1"),
                                    keys("~mr"),         question(31), keys("snsnsnsn")};
  add_questions(log, 32, 33);
  KeptTest t = kept_test(log);
  EXPECT_EQ(t.where, Where::questionnaire);
  EXPECT_EQ(t.asked, range(31, 33));
  EXPECT_EQ(t.keys, "~mrsn") << "question 33 still open";
  EXPECT_EQ(t.aptitude, 2);
  // The same at the first phase's last question: the sex and the analysis
  // typed ahead were not read either.
  log = {program("dalvo1"), keys("N" + std::string(30, 's') + "fr5"), question(1)};
  add_questions(log, 2, 30);
  t = kept_test(log);
  EXPECT_EQ(t.where, Where::questionnaire);
  EXPECT_EQ(t.question(), 30);
  EXPECT_EQ(t.study, 29);
  EXPECT_FALSE(t.sex);
  // Fewer keys than the questions the ring asked is no reading of them.
  log = {program("dalvo1"), keys("~mrs"), question(31), question(32), question(33)};
  EXPECT_EQ(kept_test(log).where, Where::accessible);
}

TEST(KeptTest, EscEndsTheQuestionnaireAndKeepsWhatWasAnswered) {
  const KeptTest t = kept_test({program("dalvo1"), keys("n"), question(1), keys("s"), question(2), keys("\x1b")});
  EXPECT_EQ(t.where, Where::questionnaire);
  EXPECT_EQ(t.keys, "ns") << "the Esc is not replayed";
  EXPECT_EQ(t.question(), 2);
}

TEST(ProgressLogTest, TheLogIsPrivateReadBackWholeAndTellsTheSameTestOnceNormalised) {
  TempDir dir;
  const auto file = progress_file(dir.path() + "/.tarvelin", "ana9a");
  {
    ProgressLog log(file, "");
    log.add(program("dalvo1"));
    log.add(keys("n"));
    log.add(question(1));
    log.add(keys("s\x1b[A"));
    log.add(question(2));
    EXPECT_FALSE(log.holding());
    // The room of a whole test is set aside beyond the lines: the size is theirs alone.
    EXPECT_TRUE(log.reserved());
    struct stat held {};
    ASSERT_EQ(::stat(file.c_str(), &held), 0);
    EXPECT_LT(held.st_size, 200);
    EXPECT_GE(static_cast<std::size_t>(held.st_blocks) * 512u, kProgressReserve);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const KeptTest t = kept_test(read_progress(file));
  EXPECT_EQ(t.asked, range(1, 2));
  EXPECT_EQ(t.keys, "ns");
  // A torn last line (a stop in the middle of a write) is left out.
  std::ofstream(file, std::ios::app) << "teclas 7";
  EXPECT_EQ(read_progress(file).size(), 5u);
  // A resumed ring starts its log from the test as found: it reads the same.
  ProgressLog again(file, kept_test_log(t));
  EXPECT_EQ(kept_test(read_progress(file)).keys, "ns");
  EXPECT_EQ(kept_test(read_progress(file)).asked, range(1, 2));
}
