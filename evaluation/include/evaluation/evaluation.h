#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

// The evaluation: scoring, results, assessment, report and archive; ends or
// starts tarvelin for a new test.
void dalvo2(common::Console& console);

}  // namespace voctest::evaluation
