#include "school/school.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "school/archive_files.h"
#include "school/tool_state.h"

namespace voctest::school {

namespace fs = std::filesystem;

namespace {

SchoolYear calendar_year(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_year + 1900};
}

std::optional<SchoolYear> year_of_directory(const std::string& label) {
  if (label.empty()) return std::nullopt;
  std::string text = label;
  std::replace(text.begin(), text.end(), '-', '/');
  std::replace(text.begin(), text.end(), '_', '/');
  return parse_school_year(text);
}

std::time_t date_of(const fs::path& archive, const RosterRow* row) {
  if (row && row->date()) return *row->date();
  struct stat st {};
  return ::stat(archive.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool read_directory(School& school, const fs::path& dir, const std::string& label, std::string& error) {
  SchoolDirectory d;
  d.dir = dir;
  d.label = label;
  try {
    d.archives = archive_files(dir);
  } catch (const fs::filesystem_error& e) {
    error = "não foi possível ler o diretório " + dir.string() + ": " + std::strerror(e.code().value());
    return false;
  }
  d.roster_file = roster_path(dir, "");
  std::error_code ec;
  d.has_roster = fs::exists(fs::symlink_status(d.roster_file, ec));
  auto roster = read_roster_file(d.roster_file, error, true);
  if (!roster) return false;
  d.roster = std::move(*roster);
  for (const std::string& p : d.roster.problems) school.problems.push_back(p);
  for (const std::string& n : d.roster.notices) school.problems.push_back(n);
  school.directories.push_back(std::move(d));
  return true;
}

}  // namespace

fs::path school_top(const fs::path& dir) { return tool_state_directory(dir).parent_path(); }

std::optional<School> read_school(const fs::path& dir, std::string& error) {
  School school;
  school.top = school_top(dir);
  if (!read_directory(school, school.top, "", error)) return std::nullopt;
  for (const fs::path& y : year_directories(school.top)) {
    if (!read_directory(school, y, y.filename().string(), error)) return std::nullopt;
  }
  for (std::size_t k = 0; k < school.directories.size(); ++k) {
    const SchoolDirectory& d = school.directories[k];
    for (const fs::path& a : d.archives) {
      SchoolSitting s;
      s.directory = k;
      s.archive = a;
      s.row = find_row(d.roster, a.filename().string());
      s.student = s.row ? student_key(*s.row) : "arquivo:" + archive_key(a.filename().string());
      s.date = date_of(a, s.row);
      s.year = school_year_of(a, d.roster);
      school.sittings.push_back(std::move(s));
    }
  }
  std::stable_sort(school.sittings.begin(), school.sittings.end(), [](const SchoolSitting& a, const SchoolSitting& b) {
    // Within one second, "ana10b" before the lab's "ana10b-2".
    if (std::tie(a.year, a.date) != std::tie(b.year, b.date))
      return std::tie(a.year, a.date) < std::tie(b.year, b.date);
    return archive_key(a.archive.filename().string()) < archive_key(b.archive.filename().string());
  });
  return school;
}

std::vector<fs::path> year_directories(const fs::path& dir) {
  std::vector<fs::path> years;
  // A year's directory is served by its parent's state: it holds no years itself.
  fs::path here = fs::absolute(dir).lexically_normal();
  if (!here.has_filename() && here.has_relative_path()) here = here.parent_path();  // "DIR/" as "DIR"
  if (school_top(dir) != here) return years;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.is_directory(ec) && !e.is_symlink(ec) && is_year_directory_name(e.path().filename().string()))
      years.push_back(e.path());
  }
  std::sort(years.begin(), years.end());
  return years;
}

std::optional<SchoolYear> directory_year(const fs::path& dir) {
  fs::path here = fs::absolute(dir).lexically_normal();
  if (!here.has_filename() && here.has_relative_path()) here = here.parent_path();
  const std::string name = here.filename().string();
  return is_year_directory_name(name) ? year_of_directory(name) : std::nullopt;
}

std::optional<fs::path> roster_directory(const fs::path& dir, std::string_view year) {
  std::error_code ec;
  std::vector<fs::path> years = year_directories(dir);
  std::erase_if(years, [&](const fs::path& y) { return !fs::exists(fs::symlink_status(roster_path(y, ""), ec)); });
  if (year.empty() && (years.empty() || fs::exists(fs::symlink_status(roster_path(dir, ""), ec)))) return dir;
  for (auto y = years.rbegin(); y != years.rend(); ++y) {
    const auto named = year_of_directory(y->filename().string());
    if (year.empty() || (named && year_matches(*named, year))) return *y;
  }
  return std::nullopt;
}

std::optional<std::string> student_named(const School& school, std::string_view name) {
  std::string wanted = fs::path(name).filename().string();
  const std::string key = archive_key(wanted);
  for (const SchoolSitting& s : school.sittings) {
    if (archive_key(s.archive.filename().string()) == key) return s.student;
  }
  for (const SchoolDirectory& d : school.directories) {
    for (const RosterRow& row : d.roster.rows) {
      if (archive_key(row.archive()) == key) return student_key(row);
    }
  }
  return std::nullopt;
}

std::optional<std::string> student_with_id(const School& school, std::string_view id) {
  for (const SchoolDirectory& d : school.directories) {
    for (const RosterRow& row : d.roster.rows) {
      if (row.id() == id) return student_key(row);
    }
  }
  return std::nullopt;
}

std::vector<const SchoolSitting*> sittings_of(const School& school, std::string_view student) {
  std::vector<const SchoolSitting*> out;
  for (const SchoolSitting& s : school.sittings) {
    if (s.student == student) out.push_back(&s);
  }
  return out;
}

std::vector<SchoolRow> rows_of(const School& school, std::string_view student) {
  std::vector<SchoolRow> out;
  for (std::size_t k = 0; k < school.directories.size(); ++k) {
    for (const RosterRow& row : school.directories[k].roster.rows) {
      if (student_key(row) == student) out.push_back({k, &row});
    }
  }
  return out;
}

std::vector<std::string> school_students(const School& school) {
  std::set<std::string> all;
  for (const SchoolSitting& s : school.sittings) all.insert(s.student);
  for (const SchoolDirectory& d : school.directories) {
    for (const RosterRow& row : d.roster.rows) all.insert(student_key(row));
  }
  return {all.begin(), all.end()};
}

bool year_matches(const SchoolYear& year, std::string_view wanted) {
  const auto asked = parse_school_year(wanted);
  if (!asked) return false;
  if (asked->first == asked->last) return year.first == asked->first || year.last == asked->first;
  return year == *asked;
}

SchoolYear school_year_of(const fs::path& archive, const Roster& roster) {
  const RosterRow* row = find_row(roster, archive.filename().string());
  if (row && row->school_year()) return *row->school_year();
  const fs::path dir = fs::absolute(archive).lexically_normal().parent_path();
  const std::string name = dir.filename().string();
  if (const auto y = is_year_directory_name(name) ? year_of_directory(name) : std::nullopt) return *y;
  return calendar_year(date_of(archive, row));
}

}  // namespace voctest::school
