/*
 * Follows a questionnaire from typed keys to an archive: keys become ratings, the ratings are laid
 * out in a StateArrays where the evaluation reads them, and capacity_archive scores that and
 * encodes one record per profession. The StateFile tests enter from the other end, with an encoded
 * state that must hold a completed questionnaire before it is archived. Tests that need a whole
 * questionnaire start from detailed_keys and then spoil or alter one part of it.
 */
#include "scoring/answered_test.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoring/scoring.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

struct KeyCase {
  Analysis analysis;
  int question;
  const char* key;
  // Empty when the key must be refused, which is not the same as a rating of 0.
  std::optional<float> rating;
};

TEST(AnswerKeys, GiveTheRatingsTheQuestionnaireTakes) {
  // The detailed analysis takes a digit, while the rapid one takes S for 9, N for 0 and 5 for
  // itself. Question 143 keeps to 1 to 3 in both, so S is refused there even in the rapid
  // analysis. A key of two characters such as SN is refused although each of them would do alone.
  const KeyCase cases[] = {
      {Analysis::detailed, 1, "0", 0.0f}, {Analysis::detailed, 1, "9", 9.0f},   {Analysis::detailed, 1, "s", {}},
      {Analysis::detailed, 1, "", {}},    {Analysis::detailed, 1, "\x1b", {}},  {Analysis::rapid, 2, "S", 9.0f},
      {Analysis::rapid, 2, "n", 0.0f},    {Analysis::rapid, 2, "5", 5.0f},      {Analysis::rapid, 2, "4", {}},
      {Analysis::rapid, 2, "SN", {}},     {Analysis::detailed, 143, "3", 3.0f}, {Analysis::detailed, 143, "4", {}},
      {Analysis::rapid, 143, "1", 1.0f},  {Analysis::rapid, 143, "S", {}},      {Analysis::detailed, 143, "0", {}},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(rating_for_key(c.analysis, c.question, c.key), c.rating) << c.question << " " << c.key;
}

TEST(StudyAnswers, EachAnswerWeighsForOrAgainstStudy) {
  StudyAnswers all_yes;
  all_yes.fill(true);
  // The empty braces set each answer to false.
  StudyAnswers all_no{};
  const StudySums yes = study_sums(all_yes);
  const StudySums no = study_sums(all_no);
  // Every weight counts once on one side: the sides swap with the answers.
  EXPECT_EQ(yes.favourable + yes.unfavourable, 176);
  EXPECT_EQ(yes.favourable, no.unfavourable);
  EXPECT_EQ(yes.unfavourable, no.favourable);
  EXPECT_EQ(study_grade(all_yes), study_grade_from_sums(yes.favourable, yes.unfavourable));

  // Question 1 flipped moves its own weight from one side to the other.
  StudyAnswers one = all_yes;
  one[0] = false;
  const StudySums flipped = study_sums(one);
  const float weight = static_cast<float>(kStudyQuestionTable[0].weight);
  const bool favours_yes = kStudyQuestionTable[0].favours == SpeaksForStudy::yes;
  // When the answer turns to no, a question that favours yes takes its weight off the favourable
  // side, and one that favours no adds it there.
  EXPECT_EQ(flipped.favourable, yes.favourable + (favours_yes ? -weight : weight));
}

AnswerKeys detailed_keys() {
  AnswerKeys keys;
  keys.sex = "F";
  // Question q gets the last digit of its number, so 37 gets "7", which a test below reads back as
  // rating 7.
  for (int q = 1; q <= kAptitudeQuestions; ++q) keys.answers[q] = std::to_string(q % 10);
  // Set after the loop, which writes this question too; the layout test expects 2.
  keys.answers[kSchoolLevelQuestion] = "2";
  return keys;
}

TEST(AnswerKeys, AWrongKeyNamesItsQuestion) {
  AnswerKeys keys = detailed_keys();
  keys.answers[17] = "x";
  std::string fault;
  EXPECT_FALSE(answers_from_keys(keys, &fault));
  EXPECT_NE(fault.find("questão 17"), std::string::npos) << fault;

  // A fresh set, so that the bad key of question 17 cannot be reported in place of the bad sex.
  keys = detailed_keys();
  keys.sex = "X";
  EXPECT_FALSE(answers_from_keys(keys, &fault));
  EXPECT_NE(fault.find("sexo"), std::string::npos) << fault;
}

TEST(AnsweredTest, HoldsTheAnswersWhereTheEvaluationReadsThem) {
  const std::optional<QuestionnaireAnswers> answers = answers_from_keys(detailed_keys());
  ASSERT_TRUE(answers);
  const StateArrays test = answered_test(*answers);
  // The letter F is stored as the number 2.
  EXPECT_EQ(test.rating[kSexSlot], 2);
  EXPECT_EQ(test.rating[kSchoolLevelSlot], 2);
  // The school level is held twice, in its own slot and in that of its question, and the two must
  // agree.
  EXPECT_EQ(test.rating[kSchoolLevelQuestion], 2);
  // An answered test that has not been scored is at stage 2; the archive test below expects 3
  // after scoring.
  EXPECT_EQ(test.rating[kRunStageSlot], 2);
  EXPECT_EQ(test.rating[kStudyGradeSlot], answers->study_grade);
  EXPECT_EQ(test.rating[37], 7);
  EXPECT_EQ(test.entry[1], fresh_test().entry[1]);
}

TEST(AnsweredTest, ArchiveHoldsTheCapacityScoresAtRunStageThree) {
  const StateArrays answered = answered_test(*answers_from_keys(detailed_keys()));
  const std::string archive = capacity_archive(answered);
  ASSERT_EQ(archive.size(), std::size_t{kProfessions} * kRecordLength);
  StateArrays back(kProfessions);
  decode_records(archive, kProfessions, back);
  EXPECT_EQ(back.rating[kRunStageSlot], 3);
  // Records past 190 repeat the study grade in their first field.
  EXPECT_EQ(decode_record(archive.substr((kProfessions - 1) * kRecordLength)).rating, answered.rating[kStudyGradeSlot]);

  // The scores of the rules one at a time, as the evaluation's run adds them.
  ScoringProfiles profiles;
  const Ratings& r = answered.rating;
  // The sex goes in as the letter F, matching detailed_keys, because the ratings hold it only as a
  // number.
  load_profiles(profiles, answered.entry, {r[kStudyGradeSlot], "F", r[kSchoolLevelSlot]});
  std::array<float, kProfessions> digits{};
  Scores by_rule{};
  // Adds up the rules one by one in table order. The + 1 on the scores is needed because
  // score_rule writes the first profession at the start of its buffer, while Scores counts
  // professions from 1.
  for (const Rule& rule : kRules)
    score_rule(profiles, static_cast<float>(rule.position), r[rule.answer], static_cast<float>(rule.weight),
               digits.data(), by_rule.data() + 1);
  for (int i = 1; i <= kProfessions; ++i)
    EXPECT_EQ(back.score[static_cast<std::size_t>(i)], by_rule[static_cast<std::size_t>(i)]) << i;
  // The archive carries scores but no ranking, so the ranking field stays 0 throughout.
  for (int i = 1; i <= kProfessions; ++i) EXPECT_EQ(back.ranking[static_cast<std::size_t>(i)], 0) << i;
}

TEST(StateFile, OnlyACompletedQuestionnaireIsArchived) {
  std::string reason;
  EXPECT_FALSE(archive_of_state_file("", &reason));
  EXPECT_NE(reason.find("não foi respondido"), std::string::npos) << reason;
  // A well-formed file of a fresh test is refused for the same reason as an empty one.
  EXPECT_FALSE(archive_of_state_file(encode_records(fresh_test(), kProfessions), &reason));
  EXPECT_NE(reason.find("não foi respondido"), std::string::npos) << reason;

  // Only one rating is spoiled, so the file passes as answered and must be refused as damaged
  // instead.
  StateArrays damaged = answered_test(*answers_from_keys(detailed_keys()));
  damaged.rating[5] = 12;  // no key gives it
  EXPECT_FALSE(archive_of_state_file(encode_records(damaged, kProfessions), &reason));
  EXPECT_NE(reason.find("danificado"), std::string::npos) << reason;
}

TEST(StateFile, ScoresAndRankingOfAnEarlierRunAreNotCarriedOver) {
  const StateArrays answered = answered_test(*answers_from_keys(detailed_keys()));
  StateArrays later = capacity_scored(answered);
  later.score[3] = 0;  // a run cut short, or cleared by the filters
  later.ranking[1] = 17;
  const std::optional<std::string> archive = archive_of_state_file(encode_records(later, kProfessions));
  ASSERT_TRUE(archive);
  // The stored score and ranking were altered above, so equality shows that the archive is worked
  // out again from the answers alone.
  EXPECT_TRUE(*archive == capacity_archive(answered));
}

}  // namespace
