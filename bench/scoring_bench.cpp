#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/state_file.h"
#include "content/catalogue.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/ranked_list.h"
#include "evaluation/results_screen.h"
#include "evaluation/scoring_progress.h"
#include "scoring/answered_test.h"
#include "scoring/evaluate.h"
#include "scoring/exclusions.h"
#include "scoring/scoring.h"
#include "tests/support/rule_points.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// The launcher's catalogue with a varied answer set, as a Capacity-mode
// run of a female student with school level 2 and study grade 6 sees it.
EvaluationState answered_test() {
  EvaluationState s;
  StateArrays launcher(kLauncherEntries);
  build_catalogue(launcher);
  for (int i = 1; i <= kProfessions; ++i)
    s.arrays.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];
  for (int q = 1; q <= 180; ++q) s.rating(q) = static_cast<float>((q * 7 + 3) % 10);
  s.rating(188) = 2;
  s.rating(kStudyGradeSlot) = 6;
  s.study_grade = 6;
  s.sex_letter.push_back('F');  // not = "F": g++ 12 misreports -Wrestrict on it at -O2
  return s;
}

// The working directory is never touched: a run without Esc opens no file.
struct Bench {
  HeadlessPlatform platform;
  Console console{platform, "."};
  EvaluationState state = answered_test();
  Bench() { platform.idle_poll_limit = std::numeric_limits<long>::max(); }

  void score_run() {
    std::fill(state.arrays.score.begin(), state.arrays.score.end(), 0.0f);
    state.progress_count = 0;
    apply_all_rules(console, state);
  }
};

void BM_ScoringRun(benchmark::State& st) {
  Bench b;
  for (auto _ : st) {
    b.score_run();
    benchmark::DoNotOptimize(b.state.arrays.score.data());
  }
}
BENCHMARK(BM_ScoringRun)->Unit(benchmark::kMicrosecond);

// The scoring layer alone: the same run without its progress screen.
void BM_PureScoring(benchmark::State& st) {
  const EvaluationState s = answered_test();
  const ScoringGates gates{s.study_grade, s.sex_letter, s.arrays.rating[kSchoolLevelSlot]};
  for (auto _ : st) {
    auto scores = score_test(s.arrays.entry, s.arrays.rating, gates);
    benchmark::DoNotOptimize(scores.data());
  }
}
BENCHMARK(BM_PureScoring)->Unit(benchmark::kMicrosecond);

// And with the points of every rule for every profession kept.
void BM_PureScoringWithPoints(benchmark::State& st) {
  const EvaluationState s = answered_test();
  const ScoringGates gates{s.study_grade, s.sex_letter, s.arrays.rating[kSchoolLevelSlot]};
  RulePoints points;
  for (auto _ : st) {
    ScoringProfiles profiles;
    load_profiles(profiles, s.arrays.entry, gates);
    auto scores = scores_rule_by_rule(profiles, s.arrays.rating, &points);
    benchmark::DoNotOptimize(scores.data());
    benchmark::DoNotOptimize(points.rule(0));
  }
}
BENCHMARK(BM_PureScoringWithPoints)->Unit(benchmark::kMicrosecond);

void BM_Exclusions(benchmark::State& st) {
  Bench b;
  b.score_run();
  const std::vector<float> scored = b.state.arrays.score;
  for (auto _ : st) {
    b.state.arrays.score = scored;
    StateArrays& a = b.state.arrays;
    voctest::scoring::apply_exclusions(a.entry, a.rating, b.state.study_grade, a.score);
    benchmark::DoNotOptimize(a.score.data());
  }
}
BENCHMARK(BM_Exclusions)->Unit(benchmark::kMicrosecond);

void BM_ExclusionsAndRanking(benchmark::State& st) {
  Bench b;
  b.score_run();
  const std::vector<float> scored = b.state.arrays.score;
  for (auto _ : st) {
    b.state.arrays.score = scored;
    const RankedList list = list_results(b.state);
    benchmark::DoNotOptimize(list.places.data());
  }
}
BENCHMARK(BM_ExclusionsAndRanking)->Unit(benchmark::kMicrosecond);

// A whole test from its answers to the bytes of its archive, as a form or
// a test left unarchived reaches the class.
void BM_CapacityArchive(benchmark::State& st) {
  QuestionnaireAnswers answers;
  answers.study_grade = 6;
  answers.sex = 2;
  for (int q = 1; q <= kAptitudeQuestions; ++q) answers.ratings[q] = static_cast<float>((q * 7 + 3) % 10);
  answers.ratings[kSchoolLevelQuestion] = 2;
  for (auto _ : st) {
    const std::string archive = capacity_archive(answered_test(answers));
    benchmark::DoNotOptimize(archive.data());
  }
}
BENCHMARK(BM_CapacityArchive)->Unit(benchmark::kMicrosecond);

// The evaluation of a test with the reasons and signs the reports show.
void BM_EvaluateWithReasons(benchmark::State& st) {
  const EvaluationState s = answered_test();
  EvaluateOptions how;
  how.with_reasons = true;
  how.with_signs = true;
  for (auto _ : st) {
    const Evaluation e = evaluate(s.arrays, Mode::capacity, how);
    benchmark::DoNotOptimize(e.ranked.places.data());
  }
}
BENCHMARK(BM_EvaluateWithReasons)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
