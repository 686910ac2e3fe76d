#pragma once

class Console;

// The evaluation: scoring, results, assessment, report and archive; ends or
// starts tarvelin for a new test.
void dalvo2(Console& console);
