#include "common/platform/terminal.h"
#include "common/state_file.h"
#include "evaluation/evaluation.h"

int main() { return exit_status_after(run_in_terminal(dalvo2), "dalvo2"); }
