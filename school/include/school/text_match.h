#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace voctest::school {

// UTF-8 text folded for matching: Latin letters without their accents,
// in lower case; everything else as it stands.
std::string fold_for_matching(std::string_view utf8);

// Whether `a` sorts before `b` as a person sorts names: runs of digits by
// their value (aluno2 before aluno10), letters without regard to case.
bool natural_less(std::string_view a, std::string_view b);

// The same on texts already folded: -1, 0 or 1 (0 for "a01" and "a1").
int compare_natural(std::string_view folded_a, std::string_view folded_b);

}  // namespace voctest::school
