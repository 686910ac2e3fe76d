#pragma once

class Console;

// The questionnaire: start menu, the two phases of questions, the state
// file with the answers, then dalvo2.
void dalvo1(Console& console);
