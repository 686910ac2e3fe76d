#pragma once

// The class as one report: which professions come most often among the
// students' five best, how the study grades are spread, and a line per
// student, grouped by class when the roster gives classes. The counting is
// pure (reports in, figures out); group_pdf lays the figures out as an A4
// PDF in the look of the student's.

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/archive_report.h"
#include "school/roster.h"

namespace voctest::reports {

// The places of a student's list that the class's chart counts, and those its line shows.
constexpr int kGroupCountedPlaces = 5;
constexpr int kGroupLinePlaces = 3;
constexpr int kGroupGrades = 10;  // 0..9

// One student as the class report needs them: small, so that a school's
// thousands fit in memory at once.
struct GroupMember {
  std::string file_name;            // with its ".krk"; empty for a roster row without an archive
  std::string name;                 // the roster's full name, else the archive's name
  std::string group;                // the class, empty without one
  std::optional<std::time_t> date;  // the test's (or the roster's) date, when there is one
  int study_grade = 0;
  std::optional<std::string> damage;   // what is wrong with the file
  std::vector<RankedProfession> best;  // the counted places, best first
};

// A test, after apply_roster; and a roster row that no archive matches.
GroupMember group_member(const ArchiveReport& report);
GroupMember group_member(const school::RosterRow& row);

// The roster's students of class `group` (all without one) whose test is
// not among `archive_names`, in the roster's order.
std::vector<GroupMember> members_without_archive(const school::Roster& roster,
                                                 const std::vector<std::string>& archive_names,
                                                 const std::string& group);

struct ProfessionCount {
  int index = 0;  // in the catalogue
  std::string name;
  int level = 0;     // 1 Sup .. 4 Ger
  int students = 0;  // how many have it among their counted places
};

struct ClassList {
  std::string group;                 // as the first of its members given writes it; empty: those without a class
  std::vector<GroupMember> members;  // sorted by name as a person sorts them
};

struct GroupSummary {
  int tests = 0;  // sound tests, the ones the figures count
  int damaged = 0;
  int without_test = 0;  // roster rows without an archive
  // Every profession among someone's counted places: most students first,
  // then by catalogue index.
  std::vector<ProfessionCount> among_best;
  std::array<int, kGroupGrades> grades{};  // sound tests per study grade
  // One list without classes; with them, one per class in a person's order
  // (accents, case and surrounding blanks aside), the students without a
  // class last.
  bool by_class = false;
  std::vector<ClassList> classes;
};

GroupSummary summarise_group(std::vector<GroupMember> members);

// What heads the PDF: the directory of the tests as shown_directory gives
// it, and the class asked for (may be empty).
struct GroupTitle {
  std::string directory;
  std::string group;
  std::time_t made = 0;  // when the report says it was made; 0: now
};

// The directory as a reader of the printed report knows it: its own name,
// found from the absolute path so that "." still says which one, without
// the rest of the machine's path.
std::string shown_directory(const std::filesystem::path& dir);

// The class report as an A4 PDF (fonts embedded): the figures on the first
// page, then a line per student with the full name, class, date, study
// grade and the three best professions. Returns the file's bytes.
std::string group_pdf(const GroupSummary& summary, const GroupTitle& title);
// The same, letting each student's data go once their line is drawn: a
// school's thousands are not held beside the drawing's own record of them.
std::string group_pdf(GroupSummary&& summary, const GroupTitle& title);

// The class report of the archives in `dir` for a front end (the panel): the
// tests of class `group` of `roster` (every test without one) and the
// roster's students of it without a test, read over `threads` threads (0:
// every core). Throws std::filesystem::filesystem_error when the directory
// cannot be read.
std::string group_pdf_of_directory(const std::filesystem::path& dir, const school::Roster& roster,
                                   const std::string& group = "", unsigned threads = 0);

// A class's file when the counsellor names none: "STEM.pdf", or
// "STEM-T.pdf" for class T, with what a file name should not hold
// (separators, blanks, controls) as "_".
std::string class_file_name(const std::string& stem, const std::string& group);
// The report's: "grupo.pdf", "grupo-T.pdf".
std::string group_file_name(const std::string& group);

}  // namespace voctest::reports
