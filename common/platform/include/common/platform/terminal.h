#pragma once

#include "common/program.h"

namespace voctest::common {

// Runs a program of the ring in the user's terminal: sets the terminal up
// (ncursesw, 80 x 25 at the top left), runs the body, restores the terminal
// on every way out and, when the body handed over, starts the named sibling
// program found next to the running executable. Returns the exit status
// when nothing is started.
int run_in_terminal(ProgramBody body);

}  // namespace voctest::common
