#pragma once

#include <array>
#include <string_view>

#include "base/state_record.h"

namespace voctest::content {

// The 180 aptitude and interest questions, question n at index n - 1
// (UTF-8; each begins with its number and "-").
extern const std::array<std::string_view, base::kAptitudeQuestions> kAptitudeQuestionTexts;

}  // namespace voctest::content
