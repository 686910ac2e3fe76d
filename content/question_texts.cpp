/*
 * Gives an aptitude question's text by number, checking the range before the table is indexed.
 */
#include "content/question_texts.h"

#include <cstddef>

#include "content/aptitude_data.h"

namespace voctest::content {

using namespace base;

std::string_view question_text(int q) {
  if (q < 1 || q > kAptitudeQuestions) return {};
  return kAptitudeQuestionTexts[q];
}

}  // namespace voctest::content
