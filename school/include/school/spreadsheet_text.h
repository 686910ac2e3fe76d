#pragma once

// Text for the cells of a spreadsheet (the CSV export, and any other
// export a spreadsheet program opens): names come from files, and a
// spreadsheet runs a cell that reads as a formula.

#include <string>
#include <string_view>

namespace voctest::school {

// Whether a spreadsheet program would take the text for a formula: it
// begins with "=", "+", "-", "@", a tab or a carriage return, and is not a
// plain number such as "-12" or "-3.5".
bool reads_as_formula(std::string_view text);

// The text for a cell: with a leading apostrophe when it reads as a
// formula, which a spreadsheet program shows as text and does not run.
std::string spreadsheet_text(std::string_view text);

// Appends one CSV field (RFC 4180) holding spreadsheet_text(text): in
// quotes, its quotes doubled, when it holds the separator, a quote or a
// line break or when it was neutralised.
void append_csv_field(std::string& out, std::string_view text, char separator = ',');

}  // namespace voctest::school
