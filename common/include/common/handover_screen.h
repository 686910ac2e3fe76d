#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/screen.h"

namespace voctest::common {

// The screen travels to the next program of the ring in this environment
// variable, so that a hand-over leaves the screen as it was.
inline constexpr const char* kHandoverScreenVariable = "TARVELIN_HANDOVER_SCREEN";

// The screen as text for the variable: every cell as four lower-case hex
// digits (character, then attribute), row by row.
std::string encode_handover_screen(const Screen& screen);

// The screen back from the variable's text; nothing when the text is not
// exactly what encode_handover_screen makes (a variable from elsewhere, cut
// short or edited, is ignored rather than half shown).
std::optional<Screen> decode_handover_screen(std::string_view text);

}  // namespace voctest::common
