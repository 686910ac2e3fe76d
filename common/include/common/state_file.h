#pragma once

#include <string_view>

#include "base/state_record.h"

namespace voctest::common {

class Console;

// Stores indices 1..n as records 1..n of the named file, written as a
// random-access file on channel 1. The file changes at close, all at once;
// a missing one is created then, with its records.
void write_records(Console& console, const base::StateArrays& state, int n, std::string_view file_name);

// Loads records 1..count of the named file into indices 1..count (ratings
// up to 190); records beyond the end of the file read as zeros, and so does
// a missing file, which stays missing.
void read_records(Console& console, base::StateArrays& state, int count, std::string_view file_name);

// The state file "pro.dat" itself.
void write_state_file(Console& console, const base::StateArrays& state, int n);
// Loads records 1..215 and returns the working study grade (rating[190]).
float read_state_file(Console& console, base::StateArrays& state);

// For a program of the ring that finds no test handed over to it in the
// state file (missing, of another run stage, or damaged: then `damage`
// says how): ends the program at once, leaving the screen as it is, and
// keeps why for `main`.
[[noreturn]] void end_without_test(Console& console, std::string_view damage = {});

// What `main` returns once the terminal is restored: 1, after one line on
// standard error that says why, when the program ended without a test
// (it was started by hand instead of by tarvelin); else `status`.
int exit_status_after(int status, std::string_view program);

}  // namespace voctest::common
