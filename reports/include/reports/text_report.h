#pragma once

// The tool's reports as plain UTF-8 lines, to be printed through
// visible_text() (names come from files).

#include <string>
#include <string_view>
#include <vector>

#include "reports/archive_report.h"

namespace voctest::school {
struct RosterRow;
}

namespace voctest::reports {

// One line of the list of a directory: name, sex, school level, study
// grade, mode, the best profession with its percentage, the file's date;
// for a damaged file, what is wrong with it. `with_roster`: the full name
// and the class after the name ("(fora do cadastro)" when the roster lacks it).
std::string list_line(const ArchiveReport& report, bool with_roster = false);

// The line of the list for a roster row that no archive matches.
std::string roster_only_line(const school::RosterRow& row);

// The rows of the ranked list as the results screen shows them (the best
// twenty, or all listed with `all`), without colours.
std::vector<std::string> ranked_rows(const ArchiveReport& report, bool all);

// The whole report of one test: head, list, assessment, and the reasons
// of the five best.
std::vector<std::string> show_lines(const ArchiveReport& report, bool all);

// The assessment as one paragraph, for the exports, the PDF and the panel:
// the screen's lines joined by a blank, a word split by a hyphen at a line's
// end joined whole, and the blanks that justified the screen's columns as one.
std::string assessment_paragraph(std::string_view assessment);

}  // namespace voctest::reports
