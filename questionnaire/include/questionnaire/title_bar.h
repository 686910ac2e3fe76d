#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

// The title bar of the questionnaire's own screens, on the cursor's row.
void draw_questionnaire_title(common::Console& console);

}  // namespace voctest::questionnaire
