#include "common/platform/terminal.h"
#include "evaluation/evaluation.h"

int main() { return run_in_terminal(dalvo2); }
