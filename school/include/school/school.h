#pragma once

// A school's tests across the years, as the tool finds them on disk: the
// directory that holds the tool's state (tool_state.h) and, beside its own
// archives and roster, one subdirectory per school year named as the year
// ("2025", "2026-2027"), each with its archives and its roster. A school
// kept in one directory, with the year in the roster's `ano` column, is the
// same with no subdirectories.
//
// A student is who the roster says (roster.h student_key): the same `id`
// in any year's roster is one student; a row without one, or an archive
// without a row, is known by its archive's name.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "school/roster.h"

namespace voctest::school {

struct SchoolDirectory {
  std::filesystem::path dir;
  std::string label;  // the year its name gives ("2026"), empty for the top directory
  std::filesystem::path roster_file;
  bool has_roster = false;
  Roster roster;
  std::vector<std::filesystem::path> archives;
};

struct SchoolSitting {
  std::size_t directory = 0;  // in School::directories
  std::filesystem::path archive;
  std::string student;             // its student_key
  const RosterRow* row = nullptr;  // in its directory's roster, when there
  std::time_t date = 0;            // the roster's date, else the file's modification time
  // The school year it counts in: the roster's `ano` when that is a year,
  // else the directory's name, else the date's calendar year.
  SchoolYear year;
};

struct School {
  std::filesystem::path top;
  std::vector<SchoolDirectory> directories;  // the top first, then the years in order
  std::vector<SchoolSitting> sittings;       // every archive, oldest first
  std::vector<std::string> problems;         // the rosters' bad lines and notices
};

// The school whose state serves `dir` (the parent of DIR/2026/, or DIR
// itself). Nothing, with `error`, when a directory or a roster cannot be read.
std::optional<School> read_school(const std::filesystem::path& dir, std::string& error);

// The directory whose `.tarvelin/` serves `dir`: the school's top.
std::filesystem::path school_top(const std::filesystem::path& dir);

// The year directories of a school's top ("2025", "2026-2027"), in order;
// none when `dir` is itself a year's (DIR/2026/ has no years of its own).
std::vector<std::filesystem::path> year_directories(const std::filesystem::path& dir);

// The school year a directory's name gives ("2026", "2025-2026"), if any.
std::optional<SchoolYear> directory_year(const std::filesystem::path& dir);

// The directory whose roster a server of the lab works on and whose tests
// it collects: `dir` itself when it has a roster (or no years), else its
// year directory `year` asks for ("" the latest) among those with a roster.
// Nothing when `year` is given and no year directory with a roster has it.
std::optional<std::filesystem::path> roster_directory(const std::filesystem::path& dir, std::string_view year);

// The student a name on the command line means: an archive's (with or
// without ".krk", any year) or a roster row's by its `arquivo`. Nothing
// when no year holds it.
std::optional<std::string> student_named(const School& school, std::string_view name);
// The student of a school number, when a roster has it.
std::optional<std::string> student_with_id(const School& school, std::string_view id);

// Every sitting of the student, oldest first.
std::vector<const SchoolSitting*> sittings_of(const School& school, std::string_view student);

struct SchoolRow {
  std::size_t directory = 0;
  const RosterRow* row = nullptr;
};
// Every roster row of the student, in every year, in file order.
std::vector<SchoolRow> rows_of(const School& school, std::string_view student);

// Every student the school knows (from archives and roster rows), sorted.
std::vector<std::string> school_students(const School& school);

// The school year an archive counts in, as read_school reckons it: its
// row's `ano`, else its directory's name, else its date's year.
SchoolYear school_year_of(const std::filesystem::path& archive, const Roster& roster);

// Does the sitting count in the year asked for with --ano ("2026" matches
// 2026 and 2025/2026 and 2026/2027; "2025/2026" only that one)?
bool year_matches(const SchoolYear& year, std::string_view wanted);

}  // namespace voctest::school
