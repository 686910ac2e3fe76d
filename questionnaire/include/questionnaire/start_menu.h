#pragma once

class Console;
struct QuestionnaireState;

// The start menu's screen: title bar, sound hint, the three choices in a
// cascade and the bottom line. Switches the sound on.
void draw_start_menu(Console& console, QuestionnaireState& state);
