#pragma once

#include <string>
#include <string_view>

namespace voctest::base {

// Conversion of a single-precision quantity to a row, column, count or
// index: nearest integer, halves to the even neighbour. NaN gives 0 and
// values beyond the int range saturate, so damaged input never invokes
// undefined behaviour.
int round_to_int(float value);

// A number as print_number shows it without a mask: "-" or a blank, the
// shortest decimal form (up to 7 significant digits) that gives the value
// back, and a trailing blank.
std::string format_number(float value);

// A number through a mask such as "###", "#####", "##.##" or "###.##":
// right-aligned integer part, rounded decimals, "%" before a value whose
// integer part does not fit.
std::string format_number(float value, std::string_view mask);

}  // namespace voctest::base
