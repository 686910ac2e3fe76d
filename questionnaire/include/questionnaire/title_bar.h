#pragma once

class Console;

// The title bar of the questionnaire's own screens, on the cursor's row.
void draw_questionnaire_title(Console& console);
