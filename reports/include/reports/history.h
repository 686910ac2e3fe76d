#pragma once

// What changed between two sittings of one student: pure, from the two
// reports (archive_report.h).

#include <optional>
#include <string>
#include <vector>

#include "reports/archive_report.h"

namespace voctest::reports {

struct MovedAnswer {
  int question = 0;  // 1..180
  int before = 0;
  int after = 0;
};

struct SittingChange {
  std::vector<std::string> first_five_before;  // professions' names, best first
  std::vector<std::string> first_five_after;
  int stayed_in_ten = 0;  // of the first ten before, how many are among the first ten after
  int ten_before = 0;     // how many the first list had (fewer than ten when fewer were ranked)
  // Pearson's correlation of the 180 answers; none when one sitting's
  // answers are all equal (it is then not defined).
  std::optional<double> correlation;
  std::vector<MovedAnswer> moved;  // by kMovedAnswer or more, in question order
};

inline constexpr int kMovedAnswer = 5;

SittingChange compare_sittings(const ArchiveReport& before, const ArchiveReport& after);

// The correlation of answers 1..180 of two tests.
std::optional<double> answers_correlation(const AnswerDigits& a, const AnswerDigits& b);

// One sitting in a student's history, as the lines show it.
struct HistorySitting {
  std::string year;  // "2026" or "2025/2026"
  ArchiveReport report;
};

// The history for the counsellor: the sittings oldest first, then what
// changed from each to the next, and the sentence on changing interests.
std::vector<std::string> history_lines(const std::string& who, const std::vector<HistorySitting>& sittings);

// Why a change is no fault, said wherever a history is shown.
inline constexpr const char* kInterestsChange =
    "Antes dos 18 anos os interesses mudam muito: uma mudança entre um teste e outro é esperada e não é uma falha do "
    "aluno nem do teste.";

// One test's place in its student's history, for the exports: the
// student's sittings (year and archive, oldest first) and, when one came
// before it, what changed since.
struct TestHistory {
  struct Sitting {
    std::string year;
    std::string file_name;
  };
  std::vector<Sitting> sittings;
  std::optional<Sitting> previous;
  std::optional<SittingChange> change;
};

// The history as the JSON export's `historico` object; `pseudonymised`
// leaves the archives' names out.
std::string history_json(const TestHistory& history, bool pseudonymised);

}  // namespace voctest::reports
