#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reports/archive_report.h"
#include "school/dates.h"

namespace voctest::reports {

// The reports for a spreadsheet: RFC 4180 CSV in UTF-8 with one header
// line, one row per archived test and ranked profession (a test with
// nothing ranked gets one row with the ranking fields empty). A field that
// a spreadsheet would take for a formula is written as text (see
// spreadsheet_text.h). Damaged archives are left out.
std::string csv_export(const std::vector<ArchiveReport>& reports);
// The same over `threads` threads (0: every core).
std::string csv_export(const std::vector<ArchiveReport>& reports, unsigned threads);

// The reports for a script: one JSON array with an object per archived
// test (its answers, the ranked list and the reasons of the five best).
// Damaged archives are left out.
std::string json_export(const std::vector<ArchiveReport>& reports);
std::string json_export(const std::vector<ArchiveReport>& reports, unsigned threads);

// The pieces of the two, for writing a test at a time: the CSV header line,
// the CSV rows of one test, and one test's JSON object (without the array
// around it); nothing for a damaged report.
// The portuguese dialect is what a pt-PT or pt-BR spreadsheet opens as it
// stands: a UTF-8 BOM before the header, ";" between fields, a decimal comma.
enum class CsvDialect { standard, portuguese };
// A pseudonymised export (reports with a pseudonym) has "pseudonimo" for
// "arquivo" and no "nome_completo"; its "data" is the year alone.
std::string csv_header(CsvDialect dialect = CsvDialect::standard, bool pseudonymised = false);
std::string csv_rows(const ArchiveReport& report, CsvDialect dialect = CsvDialect::standard);
std::string json_object(const ArchiveReport& report);
// The JSON array around objects from json_object, in order (empty ones left out).
std::string json_array(const std::vector<std::string>& objects);
// A text as a JSON string, quoted and escaped; what is not UTF-8 in it
// becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// The codes of a test's signs in the answers, blank apart, for one cell
// ("sequencia_longa extremos"; empty without signs).
std::string sign_codes(const ArchiveReport& report);

// A date's year alone, as a pseudonymised export writes it: "2026".
std::string year_text(std::time_t when);

}  // namespace voctest::reports
