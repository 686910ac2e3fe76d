#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::common {

// The programs take no arguments but --help and --version. What a command
// line asks for, decided before the terminal is touched.
struct CommandLineAnswer {
  enum class Kind { run, help, version, refused };
  Kind kind = Kind::run;
  int exit_status = 0;
  std::string text;  // for standard output (help, version) or standard error (refused)
};

// `program` is the ring's name for the program ("tarvelin", "dalvo1",
// "dalvo2"); `arguments` are those after the program's own name.
CommandLineAnswer answer_command_line(std::string_view program, const std::vector<std::string_view>& arguments);

// For main: writes the answer's text and gives the exit status, or nothing
// when the program is to run.
std::optional<int> answer_command_line(std::string_view program, int argc, const char* const* argv);

}  // namespace voctest::common
