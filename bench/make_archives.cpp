// Writes N archived tests into a directory, as dalvo2 would have saved them
// for a school year of students: the launcher's catalogue, random answers,
// sex, school level and study grade, and the scores of a Capacity or Will
// run, some saved after the results screen (filters applied).
//
//   make_archives N DIR [SEED]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "base/state_record.h"
#include "content/aptitude_data.h"
#include "content/catalogue.h"
#include "scoring/exclusions.h"
#include "scoring/scoring.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: make_archives N DIR [SEED]\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const std::string dir = argv[2];
  std::mt19937 random(argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 1u);
  StateArrays test(kProfessions);
  StateArrays launcher(kLauncherEntries);
  build_catalogue(launcher);
  for (int i = 1; i <= kProfessions; ++i) test.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];

  auto below = [&](int n) { return static_cast<float>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  for (long k = 1; k <= count; ++k) {
    // Mostly middling answers, as students give them; a few low ones fire filters.
    for (int q = 1; q <= 180; ++q) test.rating[q] = below(10) < 2 ? below(10) : 3 + below(7);
    test.rating[kSexSlot] = 1 + below(2);
    test.rating[kSchoolLevelSlot] = 1 + below(3);
    test.rating[kSchoolLevelQuestion] = test.rating[kSchoolLevelSlot];
    test.rating[kRunStageSlot] = 3;
    const float grade = below(10);
    test.rating[kStudyGradeSlot] = grade;
    const bool will = below(4) == 0;
    const ScoringGates gates{will ? kWillStudyGrade : grade, sex_letter_of(test.rating[kSexSlot]),
                             test.rating[kSchoolLevelSlot]};
    auto scores = score_test(test.entry, test.rating, gates);
    if (will || below(2) == 0) apply_exclusions(test.entry, test.rating, grade, scores);
    std::copy(scores.begin(), scores.end(), test.score.begin());

    std::string bytes;
    float rating_field = 0;
    for (int i = 1; i <= kProfessions; ++i) {
      const auto r = static_cast<size_t>(i);
      if (i <= kRatingSlots) rating_field = test.rating[i];
      bytes += encode_record(rating_field, test.entry[r], test.ranking[r], test.score[r]);
    }
    std::ofstream(dir + "/aluno" + std::to_string(k) + ".krk", std::ios::binary) << bytes;
  }
  return 0;
}
