#pragma once

#include <array>
#include <string_view>

namespace voctest::content {

// Where a line of a study-profile question stands relative to the window
// base (R, C): on the row above R (the row where the prompt left the
// cursor, reached with a tab), on R, or on the row below R.
enum class LineRow { above, base, below };

enum class SpeaksForStudy { yes, no };

struct StudyQuestion {
  std::string_view first;
  LineRow first_row;
  int first_col;            // offset from C
  std::string_view second;  // empty for one-line questions
  int second_col;           // offset from C, on row R
  SpeaksForStudy favours;
  int weight;
};

inline constexpr int kStudyQuestions = 30;
extern const std::array<StudyQuestion, kStudyQuestions> kStudyQuestionTable;

}  // namespace voctest::content
