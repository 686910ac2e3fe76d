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

// The reasons of row p of the list, against the next profession when one follows (`next` not 0).
PlaceExplained explain_row(const ScoringProfiles& profiles, std::span<const std::string> entries,
                           const Ratings& ratings, const ScoringGates& gates, float own_grade, const ListReasons& list,
                           std::size_t p, int next) {
  const int index = list.professions[p];
  PlaceExplained why{strongest_reasons(list, p), {}, {}, {}, {}, next != 0, {}};
  for (const QuestionValue& v : why.strongest.most_for) {
    why.expected_for.push_back(expected_digits(profiles, index, v.question));
    why.ideal_for.push_back(ideal_answers(profiles, index, v.question));
  }
  for (const QuestionValue& v : why.strongest.most_against) {
    why.expected_against.push_back(expected_digits(profiles, index, v.question));
    why.ideal_against.push_back(ideal_answers(profiles, index, v.question));
  }
  if (why.has_next) why.firmness = firmness(profiles, entries, ratings, gates, own_grade, index, next);
  return why;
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
    const std::size_t explained =
        std::min(indices.size(), static_cast<std::size_t>(kReasonThresholds.explained_places));
    e.reasons = list_reasons(profiles, ratings, indices, explained);
    for (std::size_t p = 0; p < explained; ++p) {
      const int next = p + 1 < indices.size() ? indices[p + 1] : 0;
      e.explained.push_back(explain_row(profiles, entries, ratings, e.gates, own_grade, *e.reasons, p, next));
    }
  }
  if (options.with_signs) {
    std::vector<float> list_scores;
    list_scores.reserve(e.ranked.list.size());
    for (const ListedPlace& p : e.ranked.list) list_scores.push_back(p.score);
    e.signs = answer_signs(ratings, list_scores);
  }
  if (options.with_reasons) {
    // The study grade's effect and Will mode's first places both read a
    // Will-mode rescoring (the grade's gate open), from the points already
    // added up where the whole table was run.
    const ScoringGates will = gates_of(ratings, Mode::will);
    Scores will_scores;
    if (table && !e.stopped()) {
      set_gates(profiles, entries, will);
      will_scores = gated_scores(profiles, open);
      set_gates(profiles, entries, e.gates);
    } else {
      will_scores = score_test(entries, ratings, will);
    }
    e.removed_by_grade =
        removed_by_study_grade(entries, ratings, gates_of(ratings, Mode::capacity), kBestShown, will_scores);
    RankedList will_list = rank_test(entries, ratings, own_grade, will_scores);
    const std::size_t first = std::min(will_list.list.size(), static_cast<std::size_t>(kWillFirstShown));
    e.will_first.assign(will_list.list.begin(), will_list.list.begin() + static_cast<std::ptrdiff_t>(first));
  }
  return e;
}

bool rescoring_differs(const Evaluation& e) {
  const std::vector<int>& places = e.ranked.places;
  const std::vector<int> rescored_places = rank_scores(e.rescored_listed);
  const std::size_t compared = e.ranked.list.size();
  return static_cast<std::size_t>(list_length(rescored_places.size(), false)) != compared ||
         !std::equal(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(compared), rescored_places.begin()) ||
         std::any_of(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(compared),
                     [&](int i) { return e.ranked.listed[i] != e.rescored_listed[i]; });
}

ProfessionExplained explain_against_list(std::span<const std::string> entries, const Ratings& ratings,
                                         const ScoringGates& gates, std::span<const int> list, int index) {
  ProfessionExplained out;
  const float own_grade = ratings[kStudyGradeSlot];
  ScoringProfiles profiles;
  load_profiles(profiles, entries, gates);
  out.rescored = score_test(profiles, ratings)[static_cast<std::size_t>(std::clamp(index, 0, kProfessions))];
  ListReasons all = list_reasons(profiles, ratings, list);
  const auto place = std::find(list.begin(), list.end(), index);
  out.listed = place != list.end();
  if (out.listed) {
    out.row = static_cast<std::size_t>(place - list.begin());
    out.reasons = std::move(all);
    const int next = out.row + 1 < list.size() ? list[out.row + 1] : 0;
    out.why = explain_row(profiles, entries, ratings, gates, own_grade, out.reasons, out.row, next);
    return out;
  }
  const int own[] = {index};
  out.reasons = list_reasons(profiles, ratings, own);
  out.reasons.mean = all.mean;
  out.reasons.mean_score = all.mean_score;
  out.why = explain_row(profiles, entries, ratings, gates, own_grade, out.reasons, 0, 0);
  return out;
}

}  // namespace voctest::scoring
