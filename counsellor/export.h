#pragma once

#include <string>
#include <vector>

#include "counsellor/archive_report.h"

// The reports for a spreadsheet: RFC 4180 CSV in UTF-8 with one header
// line, one row per archived test and ranked profession (a test with
// nothing ranked gets one row with the ranking fields empty). Damaged
// archives are left out.
std::string csv_export(const std::vector<ArchiveReport>& reports);
// The same over `threads` threads (0: every core).
std::string csv_export(const std::vector<ArchiveReport>& reports, unsigned threads);

// The reports for a script: one JSON array with an object per archived
// test (its answers, the ranked list and the reasons of the five best).
// Damaged archives are left out.
std::string json_export(const std::vector<ArchiveReport>& reports);
std::string json_export(const std::vector<ArchiveReport>& reports, unsigned threads);

// The file's date as the reports write it: "2026-12-23 09:30" (local time).
std::string date_text(std::time_t when);
