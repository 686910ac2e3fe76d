#pragma once

#include <string>
#include <string_view>

namespace voctest::common {
class Console;
}

namespace voctest::launcher {

// The contact addresses of the start banner: the first variant carries the
// one for questions, the variant shown during the animation the one for
// sales.
inline constexpr std::string_view kContactAddress = "contato@example.com";
inline constexpr std::string_view kSalesAddress = "vendas@example.com";

// The banner of row 25 with the given address.
std::string start_banner(std::string_view address);

// The animated logo: loops until a key is pressed and consumes that key.
void show_start_logo(common::Console& console);

}  // namespace voctest::launcher
