#include "scoring/evaluate.h"

#include <algorithm>

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

// Whether stored scores are those of a rescoring, as the end of the run
// saves them or as a save after the results screen does.
bool same_scores(const Scores& stored, const Scores& rescored, const Scores& rescored_filtered) {
  auto same = [&](const Scores& s) { return std::equal(s.begin() + 1, s.end(), stored.begin() + 1); };
  return same(rescored) || same(rescored_filtered);
}

// The professions that the gates close, and those the filters clear
// among the others that have no place.
std::vector<Excluded> excluded_of(std::span<const std::string> entries, const Ratings& ratings, float own_study_grade,
                                  const ScoringProfiles& profiles, const ScoringGates& gates, const Scores& listed) {
  std::vector<Excluded> out;
  const TestFilters filters(ratings, own_study_grade);
  for (std::size_t i = 1; i <= profiles.count; ++i) {
    const int index = static_cast<int>(i);
    if (profiles.gate_mask[i - 1] == 0) {
      out.push_back({index, check_gates(entries[i], gates), {}});
    } else if (!(listed[i] > 0)) {
      std::vector<Exclusion> cleared = filters.of(index, entries);
      if (!cleared.empty()) out.push_back({index, check_gates(entries[i], gates), std::move(cleared)});
    }
  }
  return out;
}

}  // namespace

ScoringGates gates_of(const Ratings& ratings, Mode mode) {
  return {mode == Mode::will ? kWillStudyGrade : ratings[kStudyGradeSlot], sex_letter_of(ratings[kSexSlot]),
          ratings[kSchoolLevelSlot]};
}

RankedList rank_test(std::span<const std::string> entries, const Ratings& ratings, float own_study_grade,
                     std::span<const float> scores) {
  RankedList out;
  std::copy_n(scores.begin(), std::min(scores.size(), out.listed.size()), out.listed.begin());
  apply_exclusions(entries, ratings, own_study_grade, out.listed);
  out.places = rank_scores(out.listed);
  out.divisor = success_divisor(out.top_score());
  const int shown = list_length(out.places.size(), false);
  out.list.reserve(static_cast<std::size_t>(shown));
  for (int k = 1; k <= shown; ++k) {
    const int i = out.places[k - 1];
    const float s = out.listed[i];
    out.list.push_back({k, i, s, success_percentage(k, s, out.divisor)});
  }
  return out;
}

Evaluation evaluate(const StateArrays& test, Mode mode, const EvaluateOptions& options) {
  Evaluation e;
  const Ratings& ratings = test.rating;
  const float own_grade = ratings[kStudyGradeSlot];
  const auto count = static_cast<std::size_t>(std::clamp(test.size(), 0, kProfessions));
  const std::span<const std::string> entries(test.entry.data(), count + 1);
  e.mode = mode;
  e.gates = options.gates ? *options.gates : gates_of(ratings, mode);

  if (options.observer) {
    for (int rule = 1; rule <= kRuleCount; ++rule) {
      if (!options.observer(rule)) {
        e.rules_applied = rule - 1;
        break;
      }
    }
  }

  // The profiles are read once; the modes differ in the gates only. With
  // whole answers (every test the programs write) the points are added up
  // once for both modes.
  ScoringProfiles profiles;
  load_profiles(profiles, entries, e.gates);
  const std::optional<DigitPoints> table = digit_points(ratings, e.rules_applied);
  const Scores open = table ? open_scores(profiles, *table) : Scores{};
  auto rescore = [&] { return table ? gated_scores(profiles, open) : score_test(profiles, ratings, e.rules_applied); };
  auto filtered = [&](Scores s) {
    apply_exclusions(entries, ratings, own_grade, s);
    return s;
  };
  e.scores = rescore();
  e.rescored_listed = filtered(e.scores);

  Scores stored{};
  if (options.check_stored || options.list_stored) {
    std::copy_n(test.score.begin(), std::min(test.score.size(), stored.size()), stored.begin());
    ScoringGates other = e.gates;
    other.study_grade = mode == Mode::capacity ? kWillStudyGrade : own_grade;
    const bool same_gates = other.study_grade == e.gates.study_grade;
    if (!same_gates) set_gates(profiles, entries, other);
    const Scores other_scores = same_gates ? e.scores : rescore();
    const Scores other_filtered = same_gates ? e.rescored_listed : filtered(other_scores);
    const bool capacity_first = mode == Mode::capacity;
    if (same_scores(stored, capacity_first ? e.scores : other_scores,
                    capacity_first ? e.rescored_listed : other_filtered)) {
      e.stored_mode = StoredMode::capacity;
    } else if (same_scores(stored, capacity_first ? other_scores : e.scores,
                           capacity_first ? other_filtered : e.rescored_listed)) {
      e.stored_mode = StoredMode::will;
    } else {
      e.stored_mode = StoredMode::mismatch;
    }
    // Stored Will-mode scores are rescored and explained as what they are.
    if (options.list_stored && capacity_first && e.stored_mode == StoredMode::will) {
      e.mode = Mode::will;
      e.gates = other;
      e.scores = other_scores;
      e.rescored_listed = other_filtered;
    } else if (!same_gates) {
      set_gates(profiles, entries, e.gates);
    }
  }

  e.ranked = rank_test(entries, ratings, own_grade, options.list_stored ? stored : e.scores);
  if (options.with_exclusions)
    e.excluded = excluded_of(entries, ratings, own_grade, profiles, e.gates, e.ranked.listed);

  if (options.with_reasons) {
    std::vector<int> indices;
    indices.reserve(e.ranked.list.size());
    for (const ListedPlace& p : e.ranked.list) indices.push_back(p.index);
    e.reasons = list_reasons(profiles, ratings, indices);
    const std::size_t explained =
        std::min(indices.size(), static_cast<std::size_t>(kReasonThresholds.explained_places));
    for (std::size_t p = 0; p < explained; ++p) {
      PlaceExplained why{strongest_reasons(*e.reasons, p), {}, {}, p + 1 < indices.size(), {}};
      for (const QuestionValue& v : why.strongest.most_for)
        why.expected_for.push_back(expected_digits(profiles, indices[p], v.question));
      for (const QuestionValue& v : why.strongest.most_against)
        why.expected_against.push_back(expected_digits(profiles, indices[p], v.question));
      if (why.has_next) why.firmness = firmness(profiles, ratings, indices[p], indices[p + 1]);
      e.explained.push_back(std::move(why));
    }
  }
  if (options.with_signs) {
    std::vector<float> list_scores;
    list_scores.reserve(e.ranked.list.size());
    for (const ListedPlace& p : e.ranked.list) list_scores.push_back(p.score);
    e.signs = answer_signs(ratings, list_scores);
  }
  return e;
}

}  // namespace voctest::scoring
