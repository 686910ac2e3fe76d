#include "form/form_answers.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "school/tool_state.h"

namespace voctest::form {

using namespace school;
using namespace scoring;

namespace {

// The answer's place in `answers` (a FormAnswers, const or not).
template <class Answers>
auto* slot_of(Answers& answers, Step step) {
  using Slot = decltype(&answers.sex);
  switch (step.kind) {
    case StepKind::study:
      return &answers.study[static_cast<std::size_t>(step.number - 1)];
    case StepKind::sex:
      return &answers.sex;
    case StepKind::analysis:
      return &answers.analysis;
    case StepKind::aptitude:
      return &answers.aptitude[static_cast<std::size_t>(step.number - 1)];
    default:
      return static_cast<Slot>(nullptr);
  }
}

bool offered(Step step, Analysis analysis, std::string_view value) {
  const auto choices = question_choices(step, analysis);
  return std::any_of(choices.begin(), choices.end(), [&](const Choice& c) { return c.value == value; });
}

// An aptitude answer in the other kind of analysis: the same rating, when
// that scale offers it.
char carried_over(char answer, Analysis to) {
  if (to == Analysis::rapid) {
    if (answer == '9') return 'S';
    if (answer == '0') return 'N';
    return answer == '5' ? '5' : 0;
  }
  if (answer == 'S') return '9';
  if (answer == 'N') return '0';
  return answer == '5' ? '5' : 0;
}

}  // namespace

std::optional<char> answer_at(const FormAnswers& answers, Step step) {
  if (step.kind == StepKind::information) return answers.information_read ? std::optional<char>('S') : std::nullopt;
  const char* slot = slot_of(answers, step);
  if (slot == nullptr || *slot == 0) return std::nullopt;
  return *slot;
}

bool record_answer(FormAnswers& answers, Step step, std::string_view value) {
  if (step.kind == StepKind::information) {
    answers.information_read = true;
    return true;
  }
  char* slot = slot_of(answers, step);
  if (slot == nullptr || value.size() != 1 || !offered(step, answers.analysis_mode(), value)) return false;
  if (step.kind == StepKind::analysis && answers.analysis != 0 && answers.analysis != value[0]) {
    const Analysis to = value[0] == 'R' ? Analysis::rapid : Analysis::detailed;
    for (std::size_t q = 0; q < answers.aptitude.size(); ++q) {
      if (static_cast<int>(q) + 1 != content::kSchoolLevelQuestion)
        answers.aptitude[q] = carried_over(answers.aptitude[q], to);
    }
  }
  *slot = value[0];
  return true;
}

int resume_position(const FormAnswers& answers) {
  for (int position = 0; position < kFormSteps; ++position) {
    const Step step = step_at(position);
    if (step.kind == StepKind::review || !answer_at(answers, step)) return position;
  }
  return kFormSteps - 1;
}

bool all_answered(const FormAnswers& answers) { return step_at(resume_position(answers)).kind == StepKind::review; }

AnswerKeys answer_keys(const FormAnswers& answers) {
  AnswerKeys keys;
  for (std::size_t i = 0; i < answers.study.size(); ++i) keys.study[i] = answers.study[i] == 'S';
  keys.sex = std::string(1, answers.sex);
  keys.analysis = answers.analysis_mode();
  for (std::size_t q = 0; q < answers.aptitude.size(); ++q)
    keys.answers[static_cast<int>(q) + 1] = std::string(1, answers.aptitude[q]);
  return keys;
}

FormAnswers answers_from_terminal(const AnswerKeys& keys, int study, bool sex, bool analysis, int aptitude) {
  FormAnswers answers;
  answers.information_read = true;
  for (int i = 1; i <= study && i <= static_cast<int>(answers.study.size()); ++i)
    record_answer(answers, {StepKind::study, i}, keys.study[static_cast<std::size_t>(i - 1)] ? "S" : "N");
  if (sex) record_answer(answers, {StepKind::sex, 0}, keys.sex);
  if (!analysis) return answers;
  record_answer(answers, {StepKind::analysis, 0}, keys.analysis == Analysis::rapid ? "R" : "D");
  for (int q = 1; q <= aptitude && q <= static_cast<int>(answers.aptitude.size()); ++q) {
    std::string key = keys.answers[q];
    for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    record_answer(answers, {StepKind::aptitude, q}, key);
  }
  return answers;
}

std::optional<std::string> form_archive(const FormAnswers& answers) {
  if (!all_answered(answers)) return std::nullopt;
  const auto given = answers_from_keys(answer_keys(answers));
  if (!given) return std::nullopt;
  return capacity_archive(answered_test(*given));
}

std::string answers_json(const FormAnswers& answers) {
  const auto text = [](const auto& keys) {
    std::string s;
    for (char c : keys) s += c == 0 ? '.' : c;
    return s;
  };
  nlohmann::json j = {
      {"informacao_lida", answers.information_read},
      {"estudo", text(answers.study)},
      {"sexo", answers.sex == 0 ? std::string() : std::string(1, answers.sex)},
      {"analise", answers.analysis == 0 ? std::string() : std::string(1, answers.analysis)},
      {"respostas", text(answers.aptitude)},
  };
  return j.dump();
}

std::optional<FormAnswers> answers_from_json(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    FormAnswers answers;
    answers.information_read = j.at("informacao_lida").get<bool>();
    // The analysis first: the aptitude answers are checked against its scale.
    const auto take = [&](Step step, const std::string& value) {
      return value.empty() || value == "." || record_answer(answers, step, value);
    };
    if (!take({StepKind::sex, 0}, j.at("sexo").get<std::string>())) return std::nullopt;
    if (!take({StepKind::analysis, 0}, j.at("analise").get<std::string>())) return std::nullopt;
    const std::string study = j.at("estudo").get<std::string>();
    const std::string aptitude = j.at("respostas").get<std::string>();
    if (study.size() != answers.study.size() || aptitude.size() != answers.aptitude.size()) return std::nullopt;
    for (std::size_t i = 0; i < study.size(); ++i) {
      if (!take({StepKind::study, static_cast<int>(i) + 1}, std::string(1, study[i]))) return std::nullopt;
    }
    for (std::size_t q = 0; q < aptitude.size(); ++q) {
      if (!take({StepKind::aptitude, static_cast<int>(q) + 1}, std::string(1, aptitude[q]))) return std::nullopt;
    }
    return answers;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path answers_file(const std::filesystem::path& state_dir, std::string_view student) {
  return student_state_file(state_dir, tool_state::kFormAnswers, student, ".json");
}

FormAnswers load_answers(const std::filesystem::path& file, bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto answers = answers_from_json(text)) return *answers;
  if (damaged != nullptr) *damaged = true;
  return {};
}

void save_answers(const std::filesystem::path& file, const FormAnswers& answers) {
  ::mkdir(file.parent_path().c_str(), 0700);  // an existing one stays as it is
  write_private_file(file, answers_json(answers));
}

}  // namespace voctest::form
