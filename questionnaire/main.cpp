/*
 * Runs the questionnaire in the terminal and derives the exit status from the outcome.
 */
#include "common/platform/terminal.h"
#include "common/state_file.h"
#include "questionnaire/questionnaire.h"

int main() { return exit_status_after(run_in_terminal(dalvo1), "dalvo1"); }
