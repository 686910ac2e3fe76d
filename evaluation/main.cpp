#include "common/platform/command_line.h"
#include "common/platform/terminal.h"
#include "common/state_file.h"
#include "evaluation/evaluation.h"

int main(int argc, char** argv) {
  if (const auto status = answer_command_line("dalvo2", argc, argv)) return *status;
  return exit_status_after(run_in_terminal(dalvo2), "dalvo2");
}
