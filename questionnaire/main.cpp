#include "common/platform/terminal.h"
#include "questionnaire/questionnaire.h"

int main() { return run_in_terminal(dalvo1); }
