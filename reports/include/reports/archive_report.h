#pragma once

// What the counsellor's tool knows of one archived test: read once from the
// file, ranked as the evaluation ranks it, with the reasons behind the best
// professions. Everything here is UTF-8 and free of the console; every
// function is safe to call from several threads at once.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/state_record.h"

namespace voctest::school {
struct Roster;
}

namespace voctest::reports {

// The answers of questions 1..180 as whole digits.
using AnswerDigits = base::Slots<int, base::kAptitudeQuestions>;

struct RankedProfession {
  int rank = 0;      // place in the list, from 1
  int index = 0;     // catalogue index 1..215
  std::string name;  // as the results screen shows it
  float score = 0;
  float percent = 0;       // the success percentage
  int level = 0;           // the education level: 1 Sup, 2 Sec, 3 Pri, 4 Ger
  std::string level_text;  // and its words as the list shows them ("Sup")
};

// A profession's label as the program's screens show it, without the
// catalogue's padding ("Proc.D/An.Sist/CC").
std::string profession_label(const RankedProfession& p);
// Its name in full words for a reader outside the program
// (content/profession_names.h); the label where the catalogue has no name
// for the index.
std::string profession_name(int index, std::string_view label);
std::string profession_name(const RankedProfession& p);
// The label where it says other than the name (accents and case aside),
// to stand beside the name; empty where the two say the same.
std::string label_beside(int index, std::string_view label);
// The name with the label beside it, where a counsellor holds a report
// against the screen: "Publicidade e propaganda (Public/Propaganda)",
// "Medicina".
std::string profession_name_and_label(int index, std::string_view label);
std::string profession_name_and_label(const RankedProfession& p);

// One question's part in what sets a profession apart from the others of
// the test's list: the points its rules give this profession above (for)
// or below (against) their mean over the list.
struct QuestionPoints {
  int question = 0;              // 1..180
  std::string text;              // the question as the questionnaire asks it
  int answer = 0;                // 0..9
  double points = 0;             // above the list's mean, or (negative) below it
  double profession_points = 0;  // what the rules reading it gave this profession
  double list_mean = 0;          // what they gave the listed professions, in the mean
  std::vector<int> ideal;        // the answers that would give this profession the most on it
  bool at_ideal() const;
};

struct ProfessionReasons {
  int index = 0;
  int rank = 0;                              // its place, 0 when it is not in the list
  double above_mean = 0;                     // its score minus the mean score of the list
  std::vector<QuestionPoints> most_for;      // the three largest values above the mean
  std::vector<QuestionPoints> most_against;  // the two furthest below it
  bool has_next = false;                     // a place follows it in the list
  // How many answers, each moved by one step, put the next place ahead of
  // this one on a full rescoring; nothing where no such set exists (or no
  // place follows).
  std::optional<int> firmness;
  // Where no set puts it ahead: how many bring it to a tie, which leaves
  // this place where it is.
  std::optional<int> firmness_tie;
  // The answers whose moves `firmness` counts: question, answer given, new answer.
  struct Move {
    int question = 0;
    int from = 0;
    int to = 0;
  };
  std::vector<Move> moves;
};

// A sign in the answers worth talking over with the student.
struct ReportSign {
  std::string code;
  std::string text;
};

enum class ScoreMode { capacity, will, mismatch };

// A profession that the study grade keeps out of the Capacity list.
struct GradeRemovedProfession {
  int index = 0;
  std::string name;
  int place = 0;   // the place it would take in the first twenty without the grade's gate and filter
  std::string by;  // "minimo": it demands more than the grade; "filtro": 151-187 above grade 6
};

// What explain_profession needs beyond the list: the test's entries, its
// ratings and the scores of every profession.
struct ArchiveDetail;

struct ArchiveReport {
  std::string file_name;  // with its ".krk"
  std::string name;       // without it
  std::time_t modified = 0;
  std::time_t date = 0;       // the test's date: the roster's when it gives one, otherwise `modified`
  bool date_has_time = true;  // false: the roster gave a day without a time
  std::uintmax_t size = 0;
  // Set when the file cannot be read as a test; then only the fields above hold.
  std::optional<std::string> damage;

  int sex = 0;  // 1 male, 2 female
  int school_level = 0;
  int study_grade = 0;
  AnswerDigits answers;                    // 1..180
  ScoreMode mode = ScoreMode::mismatch;    // what the stored scores were computed in
  std::vector<RankedProfession> ranked;    // every ranked profession as dalvo2 lists them (at most 50), best first
  std::vector<ProfessionReasons> reasons;  // for the five best, in rank order
  std::vector<ReportSign> signs;           // in the answers and the list, to talk over
  bool rescored_differs = false;           // rescoring the answers ranks otherwise than the stored scores
  std::string assessment;                  // the assessment text for the study grade (the test's own words)
  // What the study grade removed from the Capacity list, and the first five
  // of the Will mode from the same answers; with the reasons only.
  std::vector<GradeRemovedProfession> removed_by_grade;
  std::vector<RankedProfession> will_first;
  std::filesystem::path path;  // the file as it was given
  bool will_rescored = false;  // `ranked` is a Will-mode rescoring of the answers, not the stored scores
  std::shared_ptr<const ArchiveDetail> detail;  // unless ReportOptions::keep_detail is false

  // From the counsellor's roster (roster.h), when it has the test.
  bool in_roster = false;
  std::string full_name;
  std::string group;  // the class (turma)
  std::string year;
  std::string notes;

  // Set for an export that leaves the school (exporta --pseudonimo): the
  // student's keyed pseudonym (pseudonym.h), written instead of the file's
  // and the student's names, with the date only as its year.
  std::string pseudonym;
};

struct ReportOptions {
  bool will_mode = false;  // rank a rescoring in Will mode instead of the stored scores
  // Keep what explain_profession needs for professions outside the five
  // best (some 30 kB a test); an export of thousands does without.
  bool keep_detail = true;
  // The reasons of the five best (each answer against the list, firmness);
  // a list, a CSV or a workbook shows none.
  bool with_reasons = true;
};

ArchiveReport read_archive_report(const std::filesystem::path& file, const ReportOptions& options = {});

// Reads many archives over `threads` threads (0: every core); the result is
// in the order of `files` whatever the number of threads. `progress` (may be
// empty) is called with the number done so far.
std::vector<ArchiveReport> read_archive_reports(const std::vector<std::filesystem::path>& files,
                                                const ReportOptions& options = {}, unsigned threads = 0,
                                                const std::function<void(std::size_t done)>& progress = {});

// Fills the report's full name, class, year, notes and date from its row
// of the roster. Returns whether the roster has one.
bool apply_roster(const school::Roster& roster, ArchiveReport& report);

// "Capacidade", "Vontade" or "não confere".
std::string mode_text(ScoreMode mode);

// A profession by catalogue index ("37") or by name, without regard to
// accents or case; nothing when none matches.
std::optional<int> find_profession(const std::string& index_or_name);

// The professions whose name holds the text (accents and case aside), for
// telling the user which ones a name that matches several could mean.
std::vector<int> professions_matching(const std::string& text);

// A percentage as the reports write it: "44.57".
std::string percent_text(float percent);

// The questions for and against a profession, its distance from the
// list's mean and its firmness, as indented lines.
std::vector<std::string> question_lines(const ProfessionReasons& reasons);

// The firmness of a place in words: "firme: ..." or "frágil: bastaria
// mudar N resposta(s) em um ponto".
std::string firmness_text(const ProfessionReasons& reasons);

// The runs of places (first and last rank) that one or two answers moved
// by one step can reorder, among the places whose firmness is known.
std::vector<std::pair<int, int>> tied_groups(const ArchiveReport& report);
// Those groups for the counsellor, with why they matter; none, no lines.
std::vector<std::string> tied_group_lines(const ArchiveReport& report);
// The signs in the answers as lines, under their heading.
std::vector<std::string> sign_lines(const ArchiveReport& report);
// How the study grade is made, in one line.
std::string study_grade_line(int grade);
// What the grade removed and the Will mode's first five, as lines.
std::vector<std::string> study_grade_lines(const ArchiveReport& report);
// What marks the assessment as the test's own wording, wherever the
// counsellor's outputs copy it.
inline constexpr const char* kAssessmentSource =
    "palavras do próprio teste, como a tela as mostra; não servem para o aluno nem a família";
// The heading that marks the assessment so.
std::string assessment_heading(int grade);

// What the reports' words mean, one line per term.
std::vector<std::string> glossary_lines();

// Why a profession stands where it stands in this test, or why it is
// missing (the gate that kept it out, the exclusion filter that cleared it),
// as lines of text.
std::vector<std::string> explain_profession(const ArchiveReport& report, int index);

// Profile digits as a reader says them: "3", "3 ou 5", "3, 5 ou 7".
std::string digits_text(const std::vector<int>& digits);

}  // namespace voctest::reports
