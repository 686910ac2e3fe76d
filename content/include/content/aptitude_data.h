#pragma once

#include <array>
#include <string_view>

#include "base/slots.h"
#include "base/state_record.h"

namespace voctest::content {

// The 180 aptitude and interest questions, question n in slot n (UTF-8;
// each begins with its number and "-").
extern const base::Slots<std::string_view, base::kAptitudeQuestions> kAptitudeQuestionTexts;

// The question whose answer is the school level (1, 2 or 3), in both
// analyses: the questionnaire copies it into the school level's slot, and
// the one rule on profile digit 26 scores it.
inline constexpr int kSchoolLevelQuestion = 143;

}  // namespace voctest::content
