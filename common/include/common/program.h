#pragma once

#include <string>

namespace voctest::common {

class Console;

// Ways a program ends that unwind to its main: run_program hands over to
// the next program of the ring, end_program just ends.
struct HandOver {
  std::string program;
};
struct EndProgram {};

// A termination signal (SIGINT, SIGTERM, SIGHUP) noticed at a keyboard
// poll; the program ends at once, restoring the terminal.
struct Interrupted {
  int signal;
};

// The body of one program of the ring; it ends by run_program or
// end_program (which unwind to here) or by an untrapped error.
using ProgramBody = void (*)(Console&);

struct ProgramResult {
  enum class Outcome { ended, handed_over, error_reported, interrupted };
  Outcome outcome = Outcome::ended;
  std::string next_program;  // for handed_over
  int error = 0;             // for error_reported
  int signal = 0;            // for interrupted
};

// Runs a program body on the console. An error that the program does not
// trap is reported on the screen ("Hit any key to return to system") and
// ends the program after one key.
ProgramResult run_body(Console& console, ProgramBody body);

// The report of an untrapped error: the message on a new row, the hint,
// one key.
void report_untrapped_error(Console& console, int number);

}  // namespace voctest::common
