#pragma once

#include <string>
#include <string_view>

// UTF-8 text folded for matching: Latin letters without their accents,
// in lower case; everything else as it stands.
std::string fold_for_matching(std::string_view utf8);

// Whether `a` sorts before `b` as a person sorts names: runs of digits by
// their value (aluno2 before aluno10), letters without regard to case.
bool natural_less(std::string_view a, std::string_view b);
