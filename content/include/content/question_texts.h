#pragma once

#include <string_view>

namespace voctest::content {

// Question q (1..180) as the questionnaire asks it, UTF-8; empty outside.
std::string_view question_text(int q);

}  // namespace voctest::content
