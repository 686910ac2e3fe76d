#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state_record.h"
#include "content/study_profile_data.h"
#include "scoring/answered_test.h"

namespace voctest::form {

// The accessible form asks the test's questions one page at a time, in the
// terminal's order and with its texts: the information text, the 30
// study-profile questions, the sex, the kind of analysis, the 180 aptitude
// and interest questions, and at the end a review of every answer.
enum class StepKind { information, study, sex, analysis, aptitude, review };

struct Step {
  StepKind kind = StepKind::information;
  int number = 0;  // 1..30 for a study-profile question, 1..180 for an aptitude one
  friend bool operator==(const Step&, const Step&) = default;
};

// The questions the progress counts ("pergunta N de 210").
inline constexpr int kFormQuestions = content::kStudyQuestions + base::kAptitudeQuestions;
// The pages: the information, the 30, the sex, the analysis, the 180, the review.
inline constexpr int kFormSteps = 1 + content::kStudyQuestions + 2 + base::kAptitudeQuestions + 1;

// Page `position` (0 .. kFormSteps - 1) and back.
Step step_at(int position);
int position_of(Step step);

// N of "pergunta N de 210", for the pages that ask a question.
std::optional<int> question_number(Step step);

// One answer a page offers: `value` is the key the terminal takes for it.
struct Choice {
  std::string value;
  std::string label;
};

// The field of a question's answers: "estudo-N", "sexo", "analise", "q-N".
std::string field_name(Step step);

// The question as the terminal asks it (UTF-8): the legend of its page.
std::string question_legend(Step step);

// The answers the question admits, in the terminal's words: S/N for the
// study profile, M/F, D/R, 0-9 with the scale's words in detailed analysis,
// S, N or 5 in rapid analysis, and 1, 2 or 3 for the school level.
std::vector<Choice> question_choices(Step step, scoring::Analysis analysis);

// The information text as paragraphs: the screen's lines without their
// box, words broken at a line end joined again.
std::vector<std::string> information_paragraphs();

}  // namespace voctest::form
