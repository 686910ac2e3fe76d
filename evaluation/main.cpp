/*
 * Lets answer_command_line finish the program when it yields a status, and otherwise runs dalvo2
 * in the terminal.
 */
#include "common/platform/command_line.h"
#include "common/platform/terminal.h"
#include "common/state_file.h"
#include "evaluation/evaluation.h"

int main(int argc, char** argv) {
  if (const auto status = voctest::common::answer_command_line("dalvo2", argc, argv)) return *status;
  return voctest::common::exit_status_after(voctest::common::run_in_terminal(voctest::evaluation::dalvo2), "dalvo2");
}
