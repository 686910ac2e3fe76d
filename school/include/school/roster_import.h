#pragma once

// The class from the systems a school already has: the exports of its
// school-management systems read into the roster's rows (`importa`).
//
// Each reader is pure: the export's bytes in, the students (or the one
// error that makes the file unusable, naming its line) out. What is kept of
// a student is what the roster holds: the id with its kind, the name (the
// social name where one is given: the civil name is never kept), the class,
// the calendar year, the grade and the year of birth. Everything else
// (CPF, race, parents and guardians, phones, e-mail, address ...) is left
// behind, and `dropped` names it.
//
//   ImportRead read = read_export(bytes, {});           // recognised by its shape
//   if (read.error) -> *read.error, e.g. "linha 4: sem nome"
//   for (const ImportedStudent& s : read.data.students) ...
//
//   ImportPlan plan = plan_import(roster, read.data, archive_names, {});
//   plan_lines(plan) -> the dry run; roster_with_import(bytes, roster, plan) -> the new alunos.csv

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "school/roster.h"

namespace voctest::school {

// The layout of the Educacenso file this reads; the census changes it
// from year to year, and a file of another year's layout is refused.
inline constexpr int kEducacensoLayoutYear = 2024;

struct ImportedStudent {
  int line = 0;         // where it is in the export (a line, or a record), from 1
  std::string id;       // with its kind: "inep:123456789012", "ra:SP:000123456789-0", "ieducar:4711" ...
  std::string name;     // the social name where one is given
  bool social = false;  // `name` is a social name
  std::string group;    // the class, as the export writes it
  std::string year;     // the calendar year ("2026"), when given
  std::string grade;    // "9.º ano", "1.ª série", when given
  std::optional<int> birth_year;
};

struct ImportedExport {
  std::string source;  // the system, as the dry run names it ("i-Educar", "Educacenso (leiaute 2024)")
  std::vector<ImportedStudent> students;
  std::vector<std::string> dropped;  // the columns or fields left behind, as the export names them
  std::vector<std::string> notices;  // how the file was read ("lido como Windows-1252"), said once
};

struct ImportRead {
  ImportedExport data;
  std::optional<std::string> error;  // "linha 4: ...": nothing of the file is used
};

// A mapping of the roster's fields to an export's columns, "nome=Nome
// Completo,turma=Classe,id=Matrícula" (fields: nome, nome_social, turma, id,
// ano, serie, nascimento).
struct ColumnMapping {
  std::vector<std::pair<std::string, std::string>> fields;  // roster field, export column
};
// Reads a --colunas text; nothing, with `error`, when a field is unknown or
// a pair has no "=".
std::optional<ColumnMapping> parse_column_mapping(std::string_view text, std::string& error);

// The export recognised by its shape: a OneRoster zip, an Educacenso file,
// or a CSV of i-Educar, the SED of São Paulo, Moodle or Google Workspace;
// any other CSV only with a mapping (without one, the error names the
// columns found and those missing).
ImportRead read_export(std::string_view bytes, const std::optional<ColumnMapping>& mapping);

// Each shape on its own (the CSV readers take the text checked as read_export checks it).
ImportRead read_ieducar(std::string_view text);
ImportRead read_sed(std::string_view text);
ImportRead read_moodle(std::string_view text);
ImportRead read_google(std::string_view text);
ImportRead read_mapped_csv(std::string_view text, const ColumnMapping& mapping);
ImportRead read_educacenso(std::string_view text);
ImportRead read_oneroster(std::string_view zip_bytes);

// A São Paulo RA as the SED writes it ("000123456789-0/SP", "0001234567890sp",
// or the number, digit and state apart) as the roster's id
// ("ra:SP:000123456789-0"); nothing when it is not one.
std::optional<std::string> ra_id(std::string_view ra, std::string_view digit = "", std::string_view state = "");

// The year of a date of birth ("14/03/2011", "2011-03-14", "2011").
std::optional<int> year_of_birth(std::string_view date);

// ---- against the roster ----

struct ImportOptions {
  std::string group;  // --turma: the class of every student of the export
  std::string year;   // --ano: the calendar year of every student
};

struct PlannedRow {
  const ImportedStudent* student = nullptr;
  const RosterRow* row = nullptr;    // the roster's row it matches; nullptr: a new row
  std::string archive;               // a new row's `arquivo`
  std::vector<std::string> changes;  // what changes in a matched row, said as "turma 9A -> 9B"
  std::vector<std::pair<RosterStorage::Column, std::string>> values;  // the fields it writes
  std::vector<std::string> archives_first_matched;                    // archives without a row until now
};

struct ImportPlan {
  std::string source;
  std::vector<PlannedRow> rows;           // new and changed, in the export's order
  std::vector<const RosterRow*> missing;  // rows of the export's classes it lacks: kept
  std::vector<std::string> questions;     // what the counsellor must say (an ambiguous class)
  std::vector<std::string> dropped;
  std::vector<std::string> notices;  // how the export was read, as ImportedExport says
  std::size_t unchanged = 0;
};

// Matches each student of the export to a row of `roster` (by id, then by
// name and class), and says what would change. `archives` are the archive
// names of the class directory (a new row's `arquivo` is unique among them
// and the roster's).
ImportPlan plan_import(const Roster& roster, const ImportedExport& data, const std::vector<std::string>& archives,
                       const ImportOptions& options);

// The dry run: one line per new, changed and missing row, the archives that
// match for the first time, the questions, and what was left behind.
std::vector<std::string> plan_lines(const ImportPlan& plan);

// The roster's bytes with the plan applied: the header given the columns it
// lacks, each changed row rewritten, the new rows added, every other byte
// as it was, in the file's separator, line end and encoding. `existing`
// empty: a new roster (UTF-8 with BOM, ";", CRLF). Nothing, with `error`,
// when a text cannot be written in the file's encoding.
std::optional<std::string> roster_with_import(std::string_view existing, const Roster& parsed, const ImportPlan& plan,
                                              std::string& error);

// A new row's `arquivo` from the student's name and class: ASCII, at most 8
// characters, none of `taken` (archive keys).
std::string archive_name_for(std::string_view name, std::string_view group, const std::vector<std::string>& taken);

}  // namespace voctest::school
