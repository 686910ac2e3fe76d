#pragma once

#include <string>
#include <string_view>

namespace voctest::lab {

// The keys of a page that may reach a ring: everything but the control
// bytes, which in a pty would signal or stop the ring (Ctrl+C, Ctrl+\,
// Ctrl+Z), freeze its output (Ctrl+S) or edit its terminal's line; of them
// only what the programs read stays: Esc and the sequences it begins,
// Enter, Backspace (either byte), Tab.
std::string ring_keys(std::string_view bytes);

}  // namespace voctest::lab
