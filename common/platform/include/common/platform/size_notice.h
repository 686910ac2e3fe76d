#pragma once

#include <string>
#include <vector>

namespace voctest::common {

// The notice shown while the terminal is smaller than the 80 x 25 screen,
// word-wrapped into `columns` x `rows` of a terminal that has that size.
// Where the whole notice cannot fit, a shorter one is used; only below
// about 16 x 3 is it cut.
std::vector<std::string> size_notice_lines(int columns, int rows);

}  // namespace voctest::common
