#pragma once

#include <string_view>

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// Stores the test in memory: a named archive in Capacity mode once the run
// stage is 3, else the state file; puts a Will-mode grade back first.
// Before replacing an archive other than the one the test was reopened
// from it asks. A write that fails throws SaveFailure and changes nothing
// on disk.
void save_routine(common::Console& console, EvaluationState& state);

// Whether a typed archive name (already cut to its 8 characters) makes an
// archive that the archive dialog can reopen: not "." or "..", no leading
// "*" (the dialog's deletion), no control characters. A path separator is
// refused where the name is resolved.
bool archive_name_allowed(std::string_view name);

}  // namespace voctest::evaluation
