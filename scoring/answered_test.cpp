/*
 * Turns a student's keys into numeric answers, places them in a test's state and produces the
 * bytes of a scored archive. Keys pass through answers_from_keys, put_answers and capacity_scored;
 * a stored state file enters through completed_test instead and joins the same path at
 * capacity_archive. The run stage marks progress: 1 for a fresh test, 2 once answered, 3 once
 * scored.
 */
#include "scoring/answered_test.h"

#include <algorithm>

#include "content/catalogue.h"
#include "scoring/archive_check.h"
#include "scoring/evaluate.h"
#include "scoring/scoring.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

// Products of a single-precision factor and a whole sum are formed exactly
// (in double) before they are compared with the other sum.
bool exceeds(float sum, float factor, float other) {
  return static_cast<double>(sum) > static_cast<double>(factor) * static_cast<double>(other);
}

// The letter offset gives the lower-case form, so 'S' also accepts "s". An empty or longer key
// never matches.
bool is_letter(std::string_view key, char upper) {
  return key.size() == 1 && (key[0] == upper || key[0] == upper - 'A' + 'a');
}

}  // namespace

// Compares in text order, so an empty key fails because it sorts before "/".
bool is_digit_key(std::string_view key) { return key > std::string_view("/") && key < std::string_view(":"); }

void add_study_weight(StudySums& sums, SpeaksForStudy favours, float weight, bool yes) {
  // The two agree for an S where S favours study and for an N where N does; both then count as
  // favourable.
  const bool speaks_for_study = (favours == SpeaksForStudy::yes) == yes;
  (speaks_for_study ? sums.favourable : sums.unfavourable) += weight;
}

void add_study_answer(StudySums& sums, int question, bool yes) {
  const StudyQuestion& q = kStudyQuestionTable[static_cast<std::size_t>(question)];
  add_study_weight(sums, q.favours, static_cast<float>(q.weight), yes);
}

StudySums study_sums(const StudyAnswers& answers) {
  StudySums sums;
  for (int q = 0; q < kStudyQuestions; ++q) add_study_answer(sums, q, answers[static_cast<std::size_t>(q)]);
  return sums;
}

// The steepest ratio is tried first and the first that holds decides. Sums of 20 and 4 miss grade
// 9, since 20 is below 38, but exceed 4.8 times 4 and give 8. With nothing unfavourable, any
// positive favourable sum gives 9.
float study_grade_from_sums(float favourable, float unfavourable) {
  const float f = favourable, u = unfavourable;
  if (exceeds(f, 9.5f, u)) return 9;
  if (exceeds(f, 4.8f, u)) return 8;
  if (exceeds(f, 3.0f, u)) return 7;
  if (exceeds(f, 1.8f, u)) return 6;
  if (f > u) return 5;
  // From here the unfavourable sum is at least as large. Sums of 10 and 15 fail the factors 5, 3
  // and 1.7 but pass 1.3, as 15 exceeds 13, and give 3.
  if (exceeds(u, 5.0f, f)) return 0;
  if (exceeds(u, 3.0f, f)) return 1;
  if (exceeds(u, 1.7f, f)) return 2;
  if (exceeds(u, 1.3f, f)) return 3;
  // Also equal sums, where neither side outweighs the other.
  return 4;
}

float study_grade(const StudyAnswers& answers) {
  const StudySums sums = study_sums(answers);
  return study_grade_from_sums(sums.favourable, sums.unfavourable);
}

std::optional<float> rating_for_key(Analysis analysis, int question, std::string_view key) {
  // Tested before the analysis, so that S, N and 5 are refused here even in rapid analysis.
  if (question == kSchoolLevelQuestion) {
    if (key == "1" || key == "2" || key == "3") return static_cast<float>(key[0] - '0');
    return std::nullopt;
  }
  if (analysis == Analysis::rapid) {
    if (is_letter(key, 'S')) return 9.0f;
    if (is_letter(key, 'N')) return 0.0f;
    if (key == "5") return 5.0f;
    return std::nullopt;
  }
  if (is_digit_key(key)) return static_cast<float>(key[0] - '0');
  return std::nullopt;
}

// Stops at the first unacceptable key, the sex being checked before the ratings. The fault pointer
// may be null, and its text is left alone on success.
std::optional<QuestionnaireAnswers> answers_from_keys(const AnswerKeys& keys, std::string* fault) {
  auto refuse = [&](std::string why) -> std::optional<QuestionnaireAnswers> {
    if (fault) *fault = std::move(why);
    return std::nullopt;
  };
  QuestionnaireAnswers answers;
  answers.study_grade = study_grade(keys.study);
  if (is_letter(keys.sex, 'M')) {
    answers.sex = 1;
  } else if (is_letter(keys.sex, 'F')) {
    answers.sex = 2;
  } else {
    return refuse("o sexo não é M nem F");
  }
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const std::optional<float> rating = rating_for_key(keys.analysis, q, keys.answers[q]);
    if (!rating) return refuse("a resposta da questão " + std::to_string(q) + " não é uma das que ela aceita");
    answers.ratings[q] = *rating;
  }
  return answers;
}

StateArrays fresh_test() {
  StateArrays test(kProfessions);
  build_catalogue(test);
  test.rating[kRunStageSlot] = 1;
  return test;
}

void put_answers(StateArrays& test, const QuestionnaireAnswers& answers) {
  std::copy(answers.ratings.begin(), answers.ratings.end(), test.rating.begin());
  test.rating[kSexSlot] = static_cast<float>(answers.sex);
  // The school level is kept twice: as the rating of question 143 and in its own slot, which
  // gates_of reads.
  test.rating[kSchoolLevelSlot] = answers.ratings[kSchoolLevelQuestion];
  test.rating[kRunStageSlot] = 2;
  test.rating[kStudyGradeSlot] = answers.study_grade;
}

StateArrays answered_test(const QuestionnaireAnswers& answers) {
  StateArrays test = fresh_test();
  put_answers(test, answers);
  return test;
}

StateArrays capacity_scored(const StateArrays& answered) {
  StateArrays test = answered;
  const Scores scores = evaluate(test, Mode::capacity).scores;
  const auto count = static_cast<std::ptrdiff_t>(std::clamp(test.size(), 0, kProfessions));
  // Old scores are cleared first so that indices beyond the copied count hold 0.
  std::fill(test.score.begin(), test.score.end(), 0.0f);
  std::copy(scores.begin() + 1, scores.begin() + 1 + count, test.score.begin() + 1);
  test.rating[kRunStageSlot] = 3;
  return test;
}

std::string capacity_archive(const StateArrays& answered) {
  return encode_records(capacity_scored(answered), kProfessions);
}

std::optional<StateArrays> completed_test(std::string_view state_file_bytes, std::string* reason) {
  StateArrays test(kProfessions);
  decode_records(state_file_bytes, kProfessions, test);
  auto refuse = [&](std::string why) -> std::optional<StateArrays> {
    if (reason) *reason = std::move(why);
    return std::nullopt;
  };
  const float stage = test.rating[kRunStageSlot];
  // Tested before the damage check, so an unfinished questionnaire is reported as such and not as
  // a damaged file.
  if (stage == 0 || stage == 1) return refuse("o questionário não foi respondido até o fim");
  if (const auto damage = find_test_damage(test, TestFile::state_file))
    return refuse("o arquivo pro.dat está danificado: " + damage->reason);
  // The reset follows the check, so bad stored scores or rankings still cause a refusal instead of
  // being wiped unnoticed.
  test.rating[kRunStageSlot] = 2;
  std::fill(test.score.begin(), test.score.end(), 0.0f);
  std::fill(test.ranking.begin(), test.ranking.end(), 0.0f);
  return test;
}

std::optional<std::string> archive_of_state_file(std::string_view state_file_bytes, std::string* reason) {
  const std::optional<StateArrays> test = completed_test(state_file_bytes, reason);
  if (!test) return std::nullopt;
  return capacity_archive(*test);
}

}  // namespace voctest::scoring
