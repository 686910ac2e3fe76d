#pragma once

#include <array>
#include <string_view>

#include "base/slots.h"
#include "base/state_record.h"

// The 180 aptitude and interest questions, question n in slot n (UTF-8;
// each begins with its number and "-").
extern const Slots<std::string_view, kAptitudeQuestions> kAptitudeQuestionTexts;
