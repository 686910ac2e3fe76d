#pragma once

#include <array>
#include <string_view>

#include "base/slots.h"
#include "base/state_record.h"

namespace voctest::content {

// The 180 aptitude and interest questions, question n in slot n (UTF-8;
// each begins with its number and "-").
extern const base::Slots<std::string_view, base::kAptitudeQuestions> kAptitudeQuestionTexts;

}  // namespace voctest::content
