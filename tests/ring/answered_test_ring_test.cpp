/*
 * The same set of answers is scored twice, once by pressing it as keys through the chained
 * programs and once by calling the scoring directly, and the two archives must agree byte for
 * byte. The direct result also serves as the yardstick for archives rebuilt from a state file,
 * whether that was left before scoring or in the middle of it. All keys are queued before run_ring
 * starts, because the programs read them as they go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state_record.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "scoring/answered_test.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

// One way through the questionnaire, as keys, in either analysis.
struct AnswerSet {
  // The label becomes the end of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* label;
  Analysis analysis;
  const char* sex;
  // With 3, questions 0, 3, 6 and so on are answered N; with 1 the remainder is always 0, so all
  // are.
  int yes_every;  // study question i (0-based) is answered S unless i % yes_every == 0
};

constexpr AnswerSet kAnswerSets[] = {
    {"detailed", Analysis::detailed, "f", 3},
    {"rapid", Analysis::rapid, "m", 4},
    {"detailed_low_grade", Analysis::detailed, "m", 1},
};

AnswerKeys keys_of(const AnswerSet& set) {
  AnswerKeys keys;
  for (int i = 0; i < kStudyQuestions; ++i) keys.study[static_cast<std::size_t>(i)] = i % set.yes_every != 0;
  keys.sex = set.sex;
  keys.analysis = set.analysis;
  static const char* const kRapid[] = {"s", "N", "5", "S", "n"};
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    std::string& key = keys.answers[q];
    if (q == kSchoolLevelQuestion) {
      key = std::to_string(1 + q % 3);
    } else if (set.analysis == Analysis::rapid) {
      // The list mixes upper and lower case and is walked by q % 5: question 1 gets "N", question
      // 2 "5".
      key = kRapid[q % 5];
    } else {
      // The q / 11 term shifts the digits, which would otherwise repeat every ten questions:
      // question 1 gets 7, question 11 gets (77 + 1) % 10 = 8.
      key = std::to_string((q * 7 + q / 11) % 10);
    }
  }
  return keys;
}

class AnsweredRing : public HeadlessConsoleTest, public ::testing::WithParamInterface<AnswerSet> {
 protected:
  void SetUp() override { platform.idle_poll_limit = 20000; }

  // The launcher's logo, a new test and both phases, up to the mode choice.
  void answer(const AnswerKeys& keys) { press_new_test(platform, keys); }

  std::string pure_archive() const {
    const std::optional<QuestionnaireAnswers> answers = answers_from_keys(keys_of(GetParam()));
    EXPECT_TRUE(answers);
    return capacity_archive(answered_test(*answers));
  }
};

TEST_P(AnsweredRing, ArchiveSavedRightAfterTheRunIsThePureArchive) {
  answer(keys_of(GetParam()));
  press_capacity_saved_as_ana(platform);
  const RingRun run = run_ring(console, "tarvelin");
  ASSERT_FALSE(run.script_exhausted);
  ASSERT_EQ(run.programs, (std::vector<std::string>{"tarvelin", "dalvo1", "dalvo2"}));

  const std::string saved = read_bytes(dir.file("ana.krk"));
  ASSERT_EQ(saved.size(), std::size_t{kProfessions} * kRecordLength);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not two binary archives.
  EXPECT_TRUE(saved == pure_archive()) << "the ring's archive differs from the pure one";
}

TEST_P(AnsweredRing, StateFileLeftAfterTheQuestionnaireGivesTheSameArchive) {
  answer(keys_of(GetParam()));
  platform.press("\x1b");  // at the mode choice: nothing is scored
  run_ring(console, "tarvelin");
  const std::string state = read_bytes(dir.file(kStateFileName));
  // Slots count from 1, hence the - 1 in the offset. Stage 2 means answered but not scored; the
  // cut-short run below leaves 3.
  ASSERT_EQ(decode_record(state.substr((kRunStageSlot - 1) * kRecordLength, kRecordLength)).rating, 2);

  std::string reason;
  const std::optional<std::string> archive = archive_of_state_file(state, &reason);
  ASSERT_TRUE(archive) << reason;
  EXPECT_TRUE(*archive == pure_archive());
}

TEST_P(AnsweredRing, HalfScoredStateFileIsScoredAfresh) {
  answer(keys_of(GetParam()));
  platform.press("c");
  // The 100 holds Esc back until scoring has begun; pressed at once, it could end the program
  // before there was a partial result.
  platform.press("\x1b", 100);  // within the run: it saves what it has and ends
  run_ring(console, "tarvelin");
  const std::string state = read_bytes(dir.file(kStateFileName));
  ASSERT_EQ(decode_record(state.substr((kRunStageSlot - 1) * kRecordLength, kRecordLength)).rating, 3);

  const std::optional<std::string> archive = archive_of_state_file(state);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(*archive == pure_archive());
  // The state file is longer than the archive, so only its first part is compared. If that were
  // equal, scoring had finished before Esc and the test would prove nothing about partial files.
  EXPECT_FALSE(state.substr(0, archive->size()) == *archive) << "the run was meant to be cut short";
}

INSTANTIATE_TEST_SUITE_P(AnswerSets, AnsweredRing, ::testing::ValuesIn(kAnswerSets),
                         [](const ::testing::TestParamInfo<AnswerSet>& set) { return std::string(set.param.label); });

}  // namespace
