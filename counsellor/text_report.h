#pragma once

// The tool's reports as plain UTF-8 lines, to be printed through
// visible_text() (names come from files).

#include <string>
#include <vector>

#include "counsellor/archive_report.h"

// One line of the list of a directory: name, sex, school level, study
// grade, mode, the best profession with its percentage, the file's date;
// for a damaged file, what is wrong with it.
std::string list_line(const ArchiveReport& report);

// The rows of the ranked list as the results screen shows them (the best
// twenty, or all listed with `all`), without colours.
std::vector<std::string> ranked_rows(const ArchiveReport& report, bool all);

// The whole report of one test: head, list, assessment, and the reasons
// of the five best.
std::vector<std::string> show_lines(const ArchiveReport& report, bool all);

// The professions' names without the padding of the catalogue.
std::string profession_name(const RankedProfession& p);
