#pragma once

#include <string_view>

namespace voctest::panel {

// The panel's script and style sheet, built into the program so that it
// needs nothing from the network.
std::string_view panel_script();
std::string_view panel_style();

}  // namespace voctest::panel
