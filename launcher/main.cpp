#include "common/platform/terminal.h"
#include "launcher/launcher.h"

int main() { return run_in_terminal(tarvelin); }
