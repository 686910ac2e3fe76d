#include "form/form_steps.h"

#include <string_view>

#include "base/state_record.h"
#include "content/aptitude_data.h"
#include "content/questionnaire_texts.h"
#include "content/study_profile_data.h"
#include "scoring/answered_test.h"

namespace voctest::form {

using namespace base;
using namespace content;
using namespace scoring;

namespace {

constexpr int kFirstStudy = 1;
constexpr int kSexPosition = kFirstStudy + kStudyQuestions;
constexpr int kAnalysisPosition = kSexPosition + 1;
constexpr int kFirstAptitude = kAnalysisPosition + 1;
constexpr int kReviewPosition = kFirstAptitude + kAptitudeQuestions;
static_assert(kReviewPosition + 1 == kFormSteps);
static_assert(kStudyQuestions + kAptitudeQuestions == kFormQuestions);

std::string scale_words(int level) {
  std::string words;
  for (std::string_view word : kAnswerScaleWords[static_cast<std::size_t>(9 - level)]) {
    if (!words.empty()) words += ", ";
    words += word;
  }
  return words;
}

// The box's side "│" at either end of a line, and blanks around the text.
std::string_view unboxed(std::string_view line) {
  constexpr std::string_view kSide = "│";
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line.starts_with(kSide)) line.remove_prefix(kSide.size());
  if (line.ends_with(kSide)) line.remove_suffix(kSide.size());
  return line;
}

}  // namespace

Step step_at(int position) {
  if (position <= 0) return {StepKind::information, 0};
  if (position < kSexPosition) return {StepKind::study, position - kFirstStudy + 1};
  if (position == kSexPosition) return {StepKind::sex, 0};
  if (position == kAnalysisPosition) return {StepKind::analysis, 0};
  if (position < kReviewPosition) return {StepKind::aptitude, position - kFirstAptitude + 1};
  return {StepKind::review, 0};
}

int position_of(Step step) {
  switch (step.kind) {
    case StepKind::information:
      return 0;
    case StepKind::study:
      return kFirstStudy + step.number - 1;
    case StepKind::sex:
      return kSexPosition;
    case StepKind::analysis:
      return kAnalysisPosition;
    case StepKind::aptitude:
      return kFirstAptitude + step.number - 1;
    case StepKind::review:
      break;
  }
  return kReviewPosition;
}

std::optional<int> question_number(Step step) {
  if (step.kind == StepKind::study) return step.number;
  if (step.kind == StepKind::aptitude) return kStudyQuestions + step.number;
  return std::nullopt;
}

std::string field_name(Step step) {
  switch (step.kind) {
    case StepKind::study:
      return "estudo-" + std::to_string(step.number);
    case StepKind::sex:
      return "sexo";
    case StepKind::analysis:
      return "analise";
    case StepKind::aptitude:
      return "q-" + std::to_string(step.number);
    default:
      return "";
  }
}

std::string question_legend(Step step) {
  switch (step.kind) {
    case StepKind::study: {
      const StudyQuestion& q = kStudyQuestionTable[static_cast<std::size_t>(step.number - 1)];
      std::string text(q.first);
      if (!q.second.empty()) (text += ' ') += q.second;
      return text;
    }
    case StepKind::sex:
      return "Sexo:";
    case StepKind::analysis:
      return "Deseja Teste com ANALISE:";
    case StepKind::aptitude:
      return std::string(kAptitudeQuestionTexts[step.number]);
    default:
      return "";
  }
}

std::vector<Choice> question_choices(Step step, Analysis analysis) {
  // The labels are the words of the terminal's prompts (kYesNoPrompt,
  // kSexPrompt, kAnalysisPrompt, kRapidPrompt) and of the answer scale.
  switch (step.kind) {
    case StepKind::study:
      return {{"S", "S: Sim"}, {"N", "N: Não"}};
    case StepKind::sex:
      return {{"M", "M: Masc"}, {"F", "F: Fem"}};
    case StepKind::analysis:
      return {{"D", "D: Detalhada"}, {"R", "R: Rapida"}};
    case StepKind::aptitude:
      break;
    default:
      return {};
  }
  if (step.number == kSchoolLevelQuestion) return {{"1", "1"}, {"2", "2"}, {"3", "3"}};
  if (analysis == Analysis::rapid) return {{"S", "S: Sim"}, {"N", "N: Nao"}, {"5", "5: " + scale_words(5)}};
  std::vector<Choice> choices;
  for (int level = 9; level >= 0; --level) {
    const std::string digit(1, static_cast<char>('0' + level));
    choices.push_back({digit, digit + ": " + scale_words(level)});
  }
  return choices;
}

std::vector<std::string> information_paragraphs() {
  std::vector<std::string_view> lines(kInformationFirstPage.begin(), kInformationFirstPage.end());
  lines.insert(lines.end(), kInformationSecondPageHead.begin(), kInformationSecondPageHead.end());
  lines.insert(lines.end(), kInformationSecondPageTail.begin(), kInformationSecondPageTail.end());
  lines.push_back(kInformationLastLine);
  // A paragraph begins where the screen indents its line.
  std::vector<std::string> paragraphs;
  for (std::string_view raw : lines) {
    std::string_view line = unboxed(raw);
    const bool indented = line.starts_with("    ");
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (paragraphs.empty() || indented) {
      paragraphs.emplace_back(line);
      continue;
    }
    std::string& text = paragraphs.back();
    if (!text.empty() && text.back() == '-') {
      text.pop_back();  // a word the line end broke
    } else {
      text += ' ';
    }
    text += line;
  }
  paragraphs.emplace_back(kInformationPrinciple);
  return paragraphs;
}

}  // namespace voctest::form
