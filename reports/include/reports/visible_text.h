#pragma once

#include <string>
#include <string_view>

namespace voctest::reports {

// Text from files (archive names, entries) as it may be shown on a terminal,
// in a PDF or a page: a control character is written out as an escape
// ("\x1b", "\x7f", "\u009b" for the C1 controls), and so is each byte that
// is not UTF-8 ("\xff"), so that a name can neither drive the terminal
// (window title, clipboard, cursor) nor vanish. Printable UTF-8 stays as it
// is, so the function may be applied twice.
std::string visible_text(std::string_view text);

// Text for an HTML element or a quoted attribute. Control characters and
// bytes that are not UTF-8 show as escapes (visible_text), so that a name
// from a file neither vanishes nor breaks the page.
std::string html_escape(std::string_view text);

}  // namespace voctest::reports
