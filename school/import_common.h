#pragma once

// What the readers of the school systems' exports share (roster_import.h):
// the checks of the text, a CSV table with its lines, the columns found by
// their names, and the checks of the students read.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "school/roster_import.h"

namespace voctest::school::import_detail {

// An export's bytes as the importer reads them: plain UTF-8 with LF line
// ends. A BOM is left out and CRLF (or a lone CR) read as LF, as the school
// systems and spreadsheets on Windows write them; bytes that are not UTF-8
// are read as Windows-1252, and `notice` says so. A NUL byte is no text:
// nothing, with `problem` naming its line.
struct ImportText {
  std::string text;
  std::optional<std::string> notice;
  std::optional<std::string> problem;
};
ImportText import_text(std::string_view bytes);

struct CsvRecord {
  int line = 0;
  std::vector<std::string> fields;
};
struct CsvTable {
  char separator = ',';
  std::vector<std::string> header;  // as written
  std::vector<std::string> names;   // folded for matching (case, accents and blanks aside)
  std::vector<CsvRecord> rows;      // blank lines left out
};
// Reads a CSV (RFC 4180 quotes; the separator of the header: ",", ";" or a
// tab). Nothing, with `error` naming the line, when a quote is never closed
// or a row has more fields than the header.
std::optional<CsvTable> read_csv(std::string_view text, std::string& error);

// A column's name as matched: folded, blanks run together, trimmed.
std::string column_key(std::string_view name);
// The place of the first column named by one of `names` (column_key'd); -1 when none is.
int column_of(const CsvTable& table, std::initializer_list<std::string_view> names);
// A row's field, "" when the row is short or the column absent.
std::string field(const CsvRecord& row, int column);
// The header's columns that are not among `used`, as written.
std::vector<std::string> unused_columns(const CsvTable& table, const std::vector<int>& used);

// The students checked as one export: each has a name, an id is never
// twice in the export, and a student (by id) is in one class. The error
// names the lines.
ImportRead finished(ImportedExport data);

// The kind of an id from its digits: "inep:" and the 12 digits of a
// national student code, else `own` and the text ("ieducar:4711").
std::string id_with_kind(std::string_view text, std::string_view own);

}  // namespace voctest::school::import_detail
