#pragma once

// The counsellor's roster of students: "alunos.csv" beside the archives,
// kept in a spreadsheet. A header row names the columns (arquivo, nome,
// turma; optionally ano, data, observacoes) in any order; the separator is
// ";", "," or a tab, whichever the header uses; the text is UTF-8 (with or
// without a BOM) or, when it is not, Windows-1252. Everything here is pure:
// bytes in, rows and problems out.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ArchiveReport;

struct RosterRow {
  int line = 0;                     // where it starts in the file, from 1
  std::string archive;              // as written, e.g. "mariana1" or "MARIANA1.krk"
  std::string name;                 // the student's full name
  std::string group;                // the class (turma)
  std::string year;                 // the school year, as written
  std::optional<std::time_t> date;  // the test's date, when the roster gives one (local time)
  std::string notes;
};

struct Roster {
  std::vector<RosterRow> rows;
  std::vector<std::string> problems;  // "alunos.csv, linha 4: ...", one per bad line (skipped)
  char separator = ';';
  bool bom = false;     // the file began with a UTF-8 BOM
  bool cp1252 = false;  // the file was not UTF-8 and was read as Windows-1252
  std::string line_end = "\r\n";
  std::size_t columns = 0;  // how many the header has
  // The row of each archive, by its name as the programs match names; made
  // with the rows, so that a school of thousands is not searched row by row.
  std::unordered_map<std::string, std::size_t> by_archive;
};

// Reads a roster's bytes; `label` names the file in the problems.
// A file without the header's required columns is one problem and no rows.
Roster parse_roster(std::string_view bytes, const std::string& label = "alunos.csv");

// The archive name as the programs match it: without ".krk", accents and case aside.
std::string archive_key(std::string_view archive_or_file);

// The row for an archive ("mariana1.krk" or "mariana1"), matched without
// regard to case, accents or the extension; nullptr when the roster lacks it.
const RosterRow* find_row(const Roster& roster, std::string_view archive);

// Fills the report's full name, class, year, notes and date from its row.
// Returns whether the roster has one.
bool apply_roster(const Roster& roster, ArchiveReport& report);

// Roster rows that no archive of `archive_names` matches, in file order.
std::vector<const RosterRow*> rows_without_archive(const Roster& roster, const std::vector<std::string>& archive_names);

// The bytes of the roster with rows added for `missing` archive names (each
// without ".krk"): the existing bytes kept as they are, the new rows in the
// file's separator, line end and encoding, the class column holding
// `group` and the others left empty. `existing` empty: a new file (UTF-8
// with BOM, ";", CRLF) with its header.
std::string roster_with_rows(std::string_view existing, const Roster& parsed, const std::vector<std::string>& missing,
                             const std::string& group = "");

// A roster date: "2026-03-14", "14/03/2026", "14-03-2026" with an optional
// " HH:MM"; nothing when it is not one.
std::optional<std::time_t> parse_roster_date(std::string_view text);

// Windows-1252 bytes as UTF-8, and back (what cannot be written becomes "?").
std::string utf8_from_cp1252(std::string_view bytes);
std::string cp1252_from_utf8(std::string_view utf8);
bool is_utf8(std::string_view bytes);

// Does `group` (a roster's class) match what the counsellor asked for with
// --turma? Accents, case and surrounding blanks aside; an empty filter matches all.
bool group_matches(std::string_view group, std::string_view wanted);

// Loads the roster for a directory: `file` when given (an error when it
// cannot be read), otherwise DIR/alunos.csv when it exists. Sets `error`
// and returns nothing when the given file cannot be read.
std::optional<Roster> load_roster(const std::filesystem::path& dir, const std::string& file, std::string& error);

constexpr const char* kRosterFile = "alunos.csv";
