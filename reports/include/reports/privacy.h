#pragma once

// What the school holds about one student, and erasing it: the family's
// rights of access and erasure over everything the tool and the lab keep.
//
// An erasure spans files (archives of every year, rosters, the lab's codes,
// its record of sittings and its sessions' directories), so it is written
// down first as a journal in the state directory (tool_state.h kJournal)
// and then carried out step by step; every step can be done again, and a
// journal that a crash left is finished by the next run of any subcommand
// (finish_pending_erasure). When it is done, one line goes to the audit
// (kAudit): the time, how much of each kind was erased, and a keyed hash
// of who it was, never a name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "school/outputs_log.h"
#include "school/pseudonym.h"
#include "school/school.h"

namespace voctest::reports {

struct LabSittingLine {
  std::string line;  // as recorded
  std::vector<std::string> archives;
};

struct StudentHoldings {
  std::string student;    // the student_key
  std::string pseudonym;  // under the class's key
  std::vector<school::SchoolRow> rows;
  std::vector<const school::SchoolSitting*> sittings;
  std::vector<std::string> archive_keys;            // of the rows and the archives: how the lab knows them
  std::vector<std::string> coded;                   // those of archive_keys that have a code of the lab
  std::vector<LabSittingLine> lab_sittings;         // their lines in the lab's record
  std::vector<std::filesystem::path> lab_archives;  // archives the lab collected for them, not already in `sittings`
  std::vector<std::filesystem::path> session_dirs;
  std::vector<std::filesystem::path> kept_tests;  // tests under way kept to resume (the lab's logs, the form's answers)
  std::vector<school::OutputEntry> outputs;       // logged outputs that hold them
};

// Everything held about `student` in the school. Throws std::runtime_error
// when a file of the lab cannot be read.
StudentHoldings holdings_of(const school::School& school, const std::string& student, const school::PseudonymKey& key);

// The access answer as one JSON document: the roster rows (every column),
// every sitting with its answers, results and reasons (as `exporta
// --formato json` writes a test), the observações, the lab's codes and
// sittings, and the outputs that named them.
std::string subject_access_json(const school::School& school, const StudentHoldings& holdings);
// The same as lines of text, for its PDF.
std::vector<std::string> subject_access_lines(const school::School& school, const StudentHoldings& holdings);

// The roster's bytes without the records that start at `lines`, every
// other byte as it was; nothing when the result would not read back as the
// same other rows (a roster this cannot cut safely).
std::optional<std::string> roster_without_rows(std::string_view bytes, const std::vector<int>& lines);

// Called before each step of an erasure with its number from 0 (the
// journal being written) on; a test stops the process there.
using ErasureSeam = std::function<void(int step)>;

struct ErasureSummary {
  int archives = 0;
  int roster_rows = 0;
  int codes = 0;
  int lab_sittings = 0;
  int session_dirs = 0;
  int kept_tests = 0;
};

// Erases the student everywhere the tool keeps them: journal first, then
// the steps, then the audit line and the journal's removal. `reason` goes
// to the audit ("pedido": the family's request; "retencao": past the
// retention). Throws std::system_error or std::runtime_error; the journal
// then stays, to be finished by the next run.
ErasureSummary erase_student(const school::School& school, const StudentHoldings& holdings,
                             const school::PseudonymKey& key, const std::string& reason = "pedido",
                             const ErasureSeam& seam = {});

// Finishes an erasure that a journal in the state directory serving `dir`
// describes. Returns whether there was one. Throws as erase_student.
bool finish_pending_erasure(const std::filesystem::path& dir, const ErasureSeam& seam = {});

// The outputs of the log that held the student and are still there, each
// path once: with the bytes it was written with, or changed since (it may
// hold the student still, and is for the counsellor to look at).
// A send to the school network (subcommand "envia", the network's address
// for a path) is there until the school erases its rows from it.
struct LeftOutput {
  school::OutputEntry entry;
  bool unchanged = true;
  bool network = false;
};
std::vector<LeftOutput> outputs_still_holding(const StudentHoldings& holdings);

// The students whose last sitting counts in a school year that ends before
// `year`, and their tests, for the retention. A student with roster rows and
// no test counts by the rows' `ano`, else the year of the roster's directory,
// else the year the roster file last changed.
struct PastRetention {
  std::vector<std::string> students;
  int tests = 0;
};
PastRetention past_retention(const school::School& school, int year);

// The first school year a retention of `years` keeps in `this_year`: a
// student whose last sitting ends before it is past the retention.
int retention_cutoff(int this_year, int years);

// What the school holds, for its data-protection officer: each kind of
// personal data, where and since when, how many students, the outputs
// made (from the log) and what the retention would remove. `retention`
// the settings' years, when set.
std::string inventory_json(const school::School& school, std::optional<int> retention, int this_year);
std::vector<std::string> inventory_lines(const school::School& school, std::optional<int> retention, int this_year);

// The access answer's lines as an A4 PDF, to hand to the family.
std::string subject_access_pdf(const std::vector<std::string>& lines);

}  // namespace voctest::reports
