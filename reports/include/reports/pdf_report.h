#pragma once

#include <string>

#include "reports/archive_report.h"

namespace voctest::reports {

// One archived test as a PDF for the counsellor's files (A4, fonts
// embedded): the student's data and assessment, a bar chart of the twenty
// best professions coloured by education level, the reasons of the five
// best, then the whole ranked list. Returns the file's bytes; a damaged
// report gives a one-page PDF that says what is wrong with the file.
std::string pdf_report(const ArchiveReport& report);

}  // namespace voctest::reports
