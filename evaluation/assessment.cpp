#include "evaluation/assessment.h"

#include <string>
#include <vector>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "content/assessment_texts.h"
#include "evaluation/evaluation_state.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace content;

namespace {

const std::vector<std::vector<std::string>>& assessment_lines() {
  static const std::vector<std::vector<std::string>> lines = [] {
    std::vector<std::vector<std::string>> all;
    for (const AssessmentText& text : kAssessmentTexts) {
      std::vector<std::string> converted;
      for (std::string_view line : text) converted.push_back(cp850(line));
      all.push_back(std::move(converted));
    }
    return all;
  }();
  return lines;
}

const std::vector<std::string>& withheld_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> converted;
    for (std::string_view line : kAssessmentWithheld) converted.push_back(cp850(line));
    return converted;
  }();
  return lines;
}

}  // namespace

void student_assessment(Console& console, const EvaluationState& state) {
  if (state.will_mode == 1) return;
  console.tone(2000, 1);
  draw_shadowed_box(console, {13, 9, 19, 44}, {14, 10, 20, 45}, kLightGreen, kMagenta);

  const AssessmentText* chosen = assessment_text(state.study_grade);
  const std::vector<std::string>* text =
      state.comments_withheld ? &withheld_lines()
      : chosen                ? &assessment_lines()[static_cast<size_t>(chosen - kAssessmentTexts.data())]
                              : nullptr;
  for (int n = 1; n <= 5; ++n) {
    console.move_cursor(14 + n, 11);
    console.print_line(text ? (*text)[n - 1] : std::string());
  }
  console.set_colour(kBlue, kWhite);
}

}  // namespace voctest::evaluation
