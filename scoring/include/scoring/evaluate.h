#pragma once

// One call that evaluates a test: the scoring run in a mode, the exclusion
// filters, the ranked list with its percentages and levels, what kept each
// profession out, and on request the reasons, the firmness of the places
// and the signs in the answers. The evaluation's screens, its printed
// report and the counsellor's reports all read it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/state_record.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"
#include "scoring/reasons.h"
#include "scoring/scoring.h"
#include "scoring/study_grade_effect.h"

namespace voctest::scoring {

// Capacity mode scores with the student's study grade, Will mode with 9.
enum class Mode { capacity, will };

// The gates of a test in a mode: the study grade of slot 190 (or 9), the
// sex of slot 187 and the school level of slot 188.
ScoringGates gates_of(const Ratings& ratings, Mode mode);

// One place of the list.
struct ListedPlace {
  int place = 0;  // from 1
  int index = 0;  // catalogue index 1..215
  float score = 0;
  float percent = 0;  // the success percentage
};

// Scores put through the filters and ranked as the results screen lists them.
struct RankedList {
  Scores listed{};                // the scores after the exclusion filters
  std::vector<int> places;        // every index with a positive listed score, best first
  float divisor = 0;              // of the success percentage, from the first place's score
  std::vector<ListedPlace> list;  // the list under T: the first list_length places

  // The score of the first place (that of index 0, never set, when nothing is ranked).
  float top_score() const { return listed[places.empty() ? 0 : places.front()]; }
};

// `scores` (index 0 unused) through the filters of the test's answers and
// the student's own study grade, then ranked.
RankedList rank_test(std::span<const std::string> entries, const Ratings& ratings, float own_study_grade,
                     std::span<const float> scores);

// Why a profession has no place: a gate closed it (it got no points at
// all), or the filters cleared the points it got.
struct Excluded {
  int index = 0;
  GateVerdict gates;               // passes() is false when a gate closed it
  std::vector<Exclusion> filters;  // when the gates let it through
};

// The reasons of one explained place of the list.
struct PlaceExplained {
  PlaceReasons strongest;
  // Beside most_for and most_against: the profile digits that the place's
  // rules compare each of those answers with (expected_digits), and the
  // answers that would give the profession the most there (ideal_answers).
  std::vector<std::vector<int>> expected_for, expected_against;
  std::vector<std::vector<int>> ideal_for, ideal_against;
  // Against the next place, when one follows.
  bool has_next = false;
  Firmness firmness;
};

// The places of Will mode's list that a reader shows beside the Capacity list.
inline constexpr int kWillFirstShown = 5;

// Which mode scores stored with a test were computed in: they are those
// of a rescoring in that mode, as the end of a run saves them or as a save
// after the results screen does (filters applied).
enum class StoredMode { capacity, will, mismatch };

// Called before rule `rule` (1..880) is applied; false stops the run there,
// the rules before it applied, as Esc stops the evaluation's scoring run.
using RuleObserver = std::function<bool(int rule)>;

struct EvaluateOptions {
  // The gates to score with instead of gates_of(test, mode).
  std::optional<ScoringGates> gates;
  RuleObserver observer;
  // Tell which mode the scores stored in the test are of.
  bool check_stored = false;
  // List the stored scores (a reopened archive) rather than the rescoring;
  // also checks them, and stored Will-mode scores are then rescored and
  // explained in Will mode.
  bool list_stored = false;
  // The reasons of the first places and their firmness.
  bool with_reasons = false;
  // The signs in the answers and the list.
  bool with_signs = false;
  // What kept each profession out (`excluded`); a reader that explains no
  // profession does without it.
  bool with_exclusions = true;
};

struct Evaluation {
  Mode mode = Mode::capacity;  // of the rescoring and of the reasons
  ScoringGates gates;
  int rules_applied = content::kRuleCount;  // fewer when the observer stopped the run
  bool stopped() const { return rules_applied < content::kRuleCount; }
  Scores scores{};                        // the rescoring, as the run leaves it (what its save stores)
  Scores rescored_listed{};               // the rescoring after the filters
  RankedList ranked;                      // of the rescoring, or of the stored scores
  std::optional<StoredMode> stored_mode;  // with check_stored or list_stored
  // Every profession 1..215 that the gates or the filters keep out of the
  // list (with with_exclusions).
  std::vector<Excluded> excluded;

  // With with_reasons: each answer against the listed professions, and the
  // first places (kReasonThresholds.explained_places) explained.
  std::optional<ListReasons> reasons;
  std::vector<PlaceExplained> explained;
  // Also with with_reasons, whatever the mode: what the study grade removes
  // from the first kBestShown places of the Capacity list, and the first
  // kWillFirstShown places of a Will-mode rescoring of the same answers.
  std::vector<GradeRemoval> removed_by_grade;
  std::vector<ListedPlace> will_first;
  std::vector<AnswerSign> signs;  // with with_signs
};

// The test's entries 1..215 and its answers (1..180, the sex 187, the
// school level 188) scored in the mode; the filters read the student's own
// study grade (slot 190) in either mode, as the results screen does.
Evaluation evaluate(const base::StateArrays& test, Mode mode, const EvaluateOptions& options = {});

// Whether rescoring the answers (in the mode of the reasons) ranks the
// places of the list otherwise, or scores them otherwise.
bool rescoring_differs(const Evaluation& e);

// Why one profession stands where it stands against a test's list (its
// catalogue indices, in order), in the gates given, as evaluate explains
// the first places: at its place in the list, or from outside it against
// the list's mean.
struct ProfessionExplained {
  ListReasons reasons;  // the list's, or the profession alone beside the list's mean
  std::size_t row = 0;  // the profession's in `reasons`
  bool listed = false;
  PlaceExplained why;
  float rescored = 0;  // its score from the answers
};
// The filters read the student's own study grade (slot 190).
ProfessionExplained explain_against_list(std::span<const std::string> entries, const Ratings& ratings,
                                         const ScoringGates& gates, std::span<const int> list, int index);

}  // namespace voctest::scoring
