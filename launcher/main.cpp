/*
 * Handles the command line first; the launcher starts in the terminal only when that yields no
 * exit status.
 */
#include "common/platform/command_line.h"
#include "common/platform/terminal.h"
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  if (const auto status = voctest::common::answer_command_line("tarvelin", argc, argv)) return *status;
  return voctest::common::run_in_terminal(voctest::launcher::tarvelin);
}
