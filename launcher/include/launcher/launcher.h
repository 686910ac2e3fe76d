#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::launcher {

// The launcher: start logo, catalogue, a fresh state file, then dalvo1.
void tarvelin(common::Console& console);

}  // namespace voctest::launcher
