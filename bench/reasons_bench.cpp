// What the reasons of one test cost: the reason values of every listed
// profession, the firmness of the five first places, the signs, and the
// whole of them as the counsellor's tool computes them for a test.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "content/catalogue.h"
#include "scoring/evaluate.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"
#include "scoring/reasons.h"
#include "scoring/scoring.h"
#include "scoring/study_grade_effect.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

struct Test {
  std::vector<std::string> entries;
  Ratings ratings{};
  ScoringProfiles profiles;
  std::vector<int> list;
  std::vector<float> list_scores;

  Test() {
    StateArrays launcher(kLauncherEntries);
    build_catalogue(launcher);
    entries.assign(launcher.entry.begin(), launcher.entry.begin() + kProfessions + 1);
    for (int q = 1; q <= 180; ++q) ratings[q] = static_cast<float>((q * 7 + 3) % 10);
    ratings[kSchoolLevelSlot] = 2;
    ratings[kStudyGradeSlot] = 6;
    load_profiles(profiles, entries, {6, "F", 2});
    // Ranked as the tool ranks a list: after the exclusion filters.
    Scores scores = score_test(profiles, ratings);
    apply_exclusions(entries, ratings, 6, scores);
    const std::vector<int> places = rank_scores(scores);
    list.assign(places.begin(), places.begin() + list_length(places.size(), false));
    for (const int i : list) list_scores.push_back(scores[static_cast<std::size_t>(i)]);
  }
};

void BM_ListReasons(benchmark::State& state) {
  const Test t;
  for (auto _ : state) benchmark::DoNotOptimize(list_reasons(t.profiles, t.ratings, t.list));
  state.counters["professions"] = static_cast<double>(t.list.size());
}
BENCHMARK(BM_ListReasons);

// The firmness of the five first places, confirmed by rescoring.
void BM_FirmnessOfFivePlaces(benchmark::State& state) {
  const Test t;
  const ScoringGates gates{6, "F", 2};
  for (auto _ : state) {
    for (std::size_t k = 0; k < 5 && k + 1 < t.list.size(); ++k)
      benchmark::DoNotOptimize(firmness(t.profiles, t.entries, t.ratings, gates, 6, t.list[k], t.list[k + 1]));
  }
}
BENCHMARK(BM_FirmnessOfFivePlaces);

// What the study grade removed from the first twenty.
void BM_RemovedByStudyGrade(benchmark::State& state) {
  const Test t;
  const ScoringGates gates{6, "F", 2};
  for (auto _ : state) benchmark::DoNotOptimize(removed_by_study_grade(t.entries, t.ratings, gates, kBestShown));
}
BENCHMARK(BM_RemovedByStudyGrade);

void BM_AnswerSigns(benchmark::State& state) {
  const Test t;
  for (auto _ : state) benchmark::DoNotOptimize(answer_signs(t.ratings, t.list_scores));
}
BENCHMARK(BM_AnswerSigns);

// All of it for one test: the values of every listed profession, the
// strongest reasons with their ideal answers and the confirmed firmness of
// the five first places, and the signs.
void BM_ReasonsOfOneTest(benchmark::State& state) {
  const Test t;
  for (auto _ : state) {
    const ListReasons list = list_reasons(t.profiles, t.ratings, t.list);
    for (std::size_t k = 0; k < 5 && k < t.list.size(); ++k) {
      benchmark::DoNotOptimize(strongest_reasons(list, k));
      for (int q = 1; q <= 5; ++q) benchmark::DoNotOptimize(ideal_answers(t.profiles, t.list[k], q));
      if (k + 1 < t.list.size())
        benchmark::DoNotOptimize(firmness(t.profiles, t.entries, t.ratings, {6, "F", 2}, 6, t.list[k], t.list[k + 1]));
    }
    benchmark::DoNotOptimize(answer_signs(t.ratings, t.list_scores));
  }
}
BENCHMARK(BM_ReasonsOfOneTest);

// A test as the counsellor's tool evaluates an archive, without and with
// the reasons: the difference is what the reasons cost.
StateArrays archived() {
  const Test t;
  StateArrays a(kProfessions);
  for (int i = 1; i <= kProfessions; ++i) a.entry[static_cast<std::size_t>(i)] = t.entries[static_cast<std::size_t>(i)];
  a.rating = t.ratings;
  a.rating[kSexSlot] = 2;
  const Scores scores = score_test(t.profiles, t.ratings);
  std::copy(scores.begin(), scores.end(), a.score.begin());
  return a;
}

void evaluate_archive(benchmark::State& state, bool with_reasons) {
  const StateArrays a = archived();
  EvaluateOptions how;
  how.check_stored = true;
  how.list_stored = true;
  how.with_signs = true;
  how.with_exclusions = false;
  how.with_reasons = with_reasons;
  for (auto _ : state) benchmark::DoNotOptimize(evaluate(a, Mode::capacity, how));
}
void BM_EvaluateArchive(benchmark::State& state) { evaluate_archive(state, false); }
BENCHMARK(BM_EvaluateArchive);
void BM_EvaluateArchiveWithReasons(benchmark::State& state) { evaluate_archive(state, true); }
BENCHMARK(BM_EvaluateArchiveWithReasons);

// The pure scoring run, for comparison with scoring_bench's figures.
void BM_ScoreTest(benchmark::State& state) {
  const Test t;
  for (auto _ : state) benchmark::DoNotOptimize(score_test(t.profiles, t.ratings));
}
BENCHMARK(BM_ScoreTest);

}  // namespace

BENCHMARK_MAIN();
