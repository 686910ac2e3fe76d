#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reports/archive_report.h"
#include "reports/history.h"

namespace voctest::reports {

// The tests as a spreadsheet workbook: the sheet "Testes" with a row per
// test (the roster's name and class, the date as a date, the three best
// professions with their success, the assessment as one paragraph, the
// codes of the signs in the answers) and the sheet "Profissões" with a row
// per ranked profession; numbers as numbers, the header row frozen, an
// autofilter. Damaged archives are left out.
// `pseudonymised`: each student is their pseudonym (ArchiveReport), with no
// file name and the date's year alone. `history` (empty, or one per
// report): the sheet "Histórico" gets a row for each test that follows an
// earlier sitting of its student, with what changed since.
// A text longer than a cell holds (kCellCharacters, counted as the
// spreadsheet counts them) is cut to that with "…" at its end, and `note`
// is told which archive's column it was.
// Written whole or not at all; returns the message when it could not be
// ("não foi possível gravar FILE: ..."), also when the library's own
// scratch files were cut short (a full disk, a file-size limit).
inline constexpr std::size_t kCellCharacters = 32767;
std::optional<std::string> write_xlsx(const std::filesystem::path& file, const std::vector<ArchiveReport>& reports,
                                      const std::function<void(const std::string&)>& note = nullptr,
                                      bool pseudonymised = false,
                                      const std::vector<std::optional<TestHistory>>& history = {});

}  // namespace voctest::reports
