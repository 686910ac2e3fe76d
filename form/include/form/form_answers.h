#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "form/form_steps.h"

namespace voctest::form {

// What a student has answered in the accessible form so far. Each answer
// is the key the terminal takes for it ('S', '7', ...), 0 while open.
struct FormAnswers {
  bool information_read = false;
  std::array<char, content::kStudyQuestions> study{};
  char sex = 0;       // 'M' or 'F'
  char analysis = 0;  // 'D' or 'R'
  std::array<char, base::kAptitudeQuestions> aptitude{};

  scoring::Analysis analysis_mode() const {
    return analysis == 'R' ? scoring::Analysis::rapid : scoring::Analysis::detailed;
  }
  friend bool operator==(const FormAnswers&, const FormAnswers&) = default;
};

// The answer given at a page, if any.
std::optional<char> answer_at(const FormAnswers& answers, Step step);

// Takes `value` as the answer at `step` when the page offers it, and says
// whether it did. A new kind of analysis keeps the answers that mean the
// same in both (9 and S, 0 and N, 5; the school level) and opens the others
// again, since the other scale no longer offers them.
bool record_answer(FormAnswers& answers, Step step, std::string_view value);

// The page where the student goes on: the first without an answer, or the
// review when every question has one.
int resume_position(const FormAnswers& answers);

bool all_answered(const FormAnswers& answers);

// The answers as the keys the terminal's ring would have been given, and
// the archive those keys give: the bytes the ring saves at its first save
// after a Capacity-mode scoring run. Nothing while an answer is open.
scoring::AnswerKeys answer_keys(const FormAnswers& answers);
std::optional<std::string> form_archive(const FormAnswers& answers);

// The answers given so far in the terminal's ring, as its keys (the first
// `study` of the first phase, the sex and the analysis when given, the
// first `aptitude` answers), as the form's answers, to go on from there.
FormAnswers answers_from_terminal(const scoring::AnswerKeys& keys, int study, bool sex, bool analysis, int aptitude);

// The answers as a small JSON text, and back; nothing for a text that is
// not one this code wrote or that holds an answer no page offers.
std::string answers_json(const FormAnswers& answers);
std::optional<FormAnswers> answers_from_json(std::string_view text);

// Where the answers of a student (known by `student`, the roster's key of
// the row) wait in the class's state directory until the sitting ends, and
// the reading and writing of that file (0600, whole or not at all). A file
// that is missing reads as no answers; one that is damaged too, and says
// so in `damaged`. Writing throws std::system_error.
std::filesystem::path answers_file(const std::filesystem::path& state_dir, std::string_view student);
FormAnswers load_answers(const std::filesystem::path& file, bool* damaged = nullptr);
void save_answers(const std::filesystem::path& file, const FormAnswers& answers);

}  // namespace voctest::form
