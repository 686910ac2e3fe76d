#pragma once

// The way from a student's answers to an archived test, free of any screen:
// the study grade from the 30 yes/no answers, the state the questionnaire
// hands to the evaluation, and the archive that the evaluation writes at its
// first save right after a Capacity-mode scoring run. The questionnaire and
// the evaluation call the same functions, so that any other way in (a form,
// a test left unarchived) gives the very bytes the ring gives.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/slots.h"
#include "base/state_record.h"
#include "content/aptitude_data.h"
#include "content/study_profile_data.h"

namespace voctest::scoring {

// The sums of the weights of the study-profile answers that speak for study
// and against it.
struct StudySums {
  float favourable = 0;
  float unfavourable = 0;
};

// Adds the weight of an answer S (`yes`) or N to a question that `favours`
// study with an S or with an N.
void add_study_weight(StudySums& sums, content::SpeaksForStudy favours, float weight, bool yes);
// The same for study-profile question `question` (0-based, in table order).
void add_study_answer(StudySums& sums, int question, bool yes);

// The 30 answers of the first phase, in table order: true for S.
using StudyAnswers = std::array<bool, content::kStudyQuestions>;
StudySums study_sums(const StudyAnswers& answers);

// The grade ladder: the study grade 0-9 for the favourable and the
// unfavourable sums of the study-profile weights. Equal sums give 4.
float study_grade_from_sums(float favourable, float unfavourable);
float study_grade(const StudyAnswers& answers);

// The kind of analysis of the second phase: ratings 0-9, or S, N and 5.
enum class Analysis { detailed, rapid };

// A key is a digit when its text lies strictly between "/" and ":" as a
// text; two-character keys begin with code 0 and never qualify.
bool is_digit_key(std::string_view key);

// The rating that a key gives question q (1..180) in the analysis: a digit
// in detailed analysis; S (9), N (0) or 5 in rapid analysis, either case;
// 1, 2 or 3 at the school-level question in both. Nothing for any other key.
std::optional<float> rating_for_key(Analysis analysis, int question, std::string_view key);

// What the questionnaire asks, as the evaluation reads it.
struct QuestionnaireAnswers {
  float study_grade = 0;  // from study_grade(), or a shortcut's grade
  int sex = 0;            // 1 male, 2 female
  // Ratings of questions 1..180; question 143 holds the school level.
  base::Slots<float, base::kAptitudeQuestions> ratings;
};

// The answers of a whole test given by key: the first phase, the sex ("M"
// or "F"), the analysis and the keys of answers 1..180.
struct AnswerKeys {
  StudyAnswers study{};
  std::string sex;
  Analysis analysis = Analysis::detailed;
  base::Slots<std::string, base::kAptitudeQuestions> answers;
};

// The answers that the keys give; nothing, with `fault` saying which
// answer (in Portuguese), when a key is not one the questionnaire takes.
std::optional<QuestionnaireAnswers> answers_from_keys(const AnswerKeys& keys, std::string* fault = nullptr);

// A fresh test as the launcher prepares it (the catalogue, run stage 1,
// every other number 0), in the 215 indices the questionnaire reads.
base::StateArrays fresh_test();

// The questionnaire's answers put into the test it read: ratings 1..180,
// the sex (187), the school level (188, from question 143), the study grade
// (190) and run stage 2.
void put_answers(base::StateArrays& test, const QuestionnaireAnswers& answers);

// The state that the questionnaire writes for a fresh test so answered.
base::StateArrays answered_test(const QuestionnaireAnswers& answers);

// A test at run stage 2 scored as the evaluation's Capacity-mode run scores
// it, all 880 rules, with run stage 3 and the study grade in slot 190, as
// its save right after the run holds it; entries and ranking unchanged.
base::StateArrays capacity_scored(const base::StateArrays& answered);

// The bytes of the archive (215 records) that save writes for such a test.
std::string capacity_archive(const base::StateArrays& answered);

// The test that a state file's bytes hold, when its questionnaire was
// completed (run stage 2 or later), as the evaluation would score it again:
// run stage 2, no scores and no ranking; the answers, sex, school level,
// study grade and entries as stored. Nothing, with `reason` saying why (in
// Portuguese), for a test not answered to the end or a damaged file.
std::optional<base::StateArrays> completed_test(std::string_view state_file_bytes, std::string* reason = nullptr);

// The archive that a state file's completed test gives: completed_test,
// then capacity_archive. A half-scored state file is scored afresh, never
// copied.
std::optional<std::string> archive_of_state_file(std::string_view state_file_bytes, std::string* reason = nullptr);

}  // namespace voctest::scoring
