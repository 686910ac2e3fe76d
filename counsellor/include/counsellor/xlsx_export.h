#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "counsellor/archive_report.h"
#include "counsellor/history.h"

// The tests as a spreadsheet workbook: the sheet "Testes" with a row per
// test (the roster's name and class, the date as a date, the three best
// professions with their success, the assessment as one paragraph, the
// codes of the signs in the answers) and the sheet "Profissões" with a row
// per ranked profession; numbers as numbers, the header row frozen, an
// autofilter. Damaged archives are left out.
// Written whole or not at all; returns the message when it could not be.
// `pseudonymised`: each student is their pseudonym (ArchiveReport), with no
// file name and the date's year alone. `history` (empty, or one per
// report): the sheet "Histórico" gets a row for each test that follows an
// earlier sitting of its student, with what changed since.
std::optional<std::string> write_xlsx(const std::filesystem::path& file, const std::vector<ArchiveReport>& reports,
                                      bool pseudonymised = false,
                                      const std::vector<std::optional<TestHistory>>& history = {});
