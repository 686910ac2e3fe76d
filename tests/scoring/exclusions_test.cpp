/*
 * Checks which scores apply_exclusions sets to zero: those of vacant entries, of professions whose
 * filters meet a low answer, and of 151 to 187 when the study grade is high. scored_test gives
 * index i the score 1000 + i, so that cleared can tell a zeroed score from an untouched one and
 * report any other change. Each test alters this quiet baseline, runs the exclusions and compares
 * sets of indices. With the catalogue's own entries the vacant indices are cleared on every run,
 * so with_vacant adds them to the expected set.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/state_record.h"
#include "content/catalogue.h"
#include "scoring/exclusions.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

using Indices = std::set<int>;

// Ranges include both ends: {63, 63} gives 63 alone and {21, 25} gives five indices.
Indices span(std::initializer_list<std::pair<int, int>> ranges) {
  Indices out;
  for (const auto& [first, last] : ranges) {
    for (int i = first; i <= last; ++i) out.insert(i);
  }
  return out;
}

// The catalogue's vacant indices.
const Indices kVacant =
    span({{21, 25}, {46, 50}, {63, 63}, {66, 70}, {88, 90}, {104, 110}, {126, 126}, {145, 150}, {174, 180}});

Indices with_vacant(Indices listed) {
  listed.insert(kVacant.begin(), kVacant.end());
  return listed;
}

// A scored test with the student's study grade.
struct ScoredTest {
  StateArrays arrays{kProfessions};
  float study_grade = 0;
  float& rating(int slot) { return arrays.rating[slot]; }
};

// The leading :: in the body is needed, because a plain call would find this one-argument wrapper
// first and not the function under test.
void apply_exclusions(ScoredTest& s) {
  ::apply_exclusions(s.arrays.entry, s.arrays.rating, s.study_grade, s.arrays.score);
}

// Every index scored, every answer at 4, study grade 6: nothing fires.
ScoredTest scored_test() {
  ScoredTest s;
  // The catalogue is built in arrays of the launcher's size, and only entries 1 to kProfessions
  // are copied into the test.
  StateArrays launcher(kLauncherEntries);
  build_catalogue(launcher);
  for (int i = 1; i <= kProfessions; ++i) {
    s.arrays.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];
    s.arrays.score[static_cast<size_t>(i)] = static_cast<float>(1000 + i);
  }
  // The baseline sits right on the limits: a rating below 4 or a grade above 6 would fire.
  for (int q = 1; q <= kAptitudeQuestions; ++q) s.rating(q) = 4;
  s.study_grade = 6;
  return s;
}

Indices cleared(const ScoredTest& s) {
  Indices out;
  for (int i = 1; i <= kProfessions; ++i) {
    const float v = s.arrays.score[static_cast<size_t>(i)];
    if (v == 0) {
      out.insert(i);
    } else {
      EXPECT_EQ(v, static_cast<float>(1000 + i)) << "score " << i << " changed but was not cleared";
    }
  }
  return out;
}

TEST(Exclusions, OnlyVacantIndicesWhenNothingFires) {
  ScoredTest s = scored_test();
  apply_exclusions(s);
  EXPECT_EQ(cleared(s), kVacant);
  EXPECT_EQ(s.arrays.score[0], 0.0f);
}

TEST(Exclusions, VacantMeansTheNameOfIndex110) {
  ScoredTest s = scored_test();
  // The vacant name is read from index 110 and not fixed. With a new name there, the catalogue's
  // other vacant entries no longer match and keep their scores, while index 3 is cleared. The
  // digits after the name differ between the two, so only the name counts.
  s.arrays.entry[110] = "Vaga-------------+" + std::string(84, '0');
  s.arrays.entry[3] = "Vaga-------------+" + std::string(84, '9');
  apply_exclusions(s);
  EXPECT_EQ(cleared(s), (Indices{3, 110}));
}

struct FilterCase {
  const char* what;
  std::vector<std::pair<int, float>> ratings;  // slot, value
  // Without the vacant indices, which the test adds.
  Indices listed;
};

TEST(Exclusions, LowAnswersClearTheirProfessions) {
  // The limit is strict, as 3.99 fires and 4 does not. Where a list appears under two slots,
  // either one below 4 is enough to clear it, and filters that fire together clear the union of
  // their lists.
  const FilterCase cases[] = {
      {"rating 3 fires", {{1, 3}}, span({{1, 16}, {53, 54}, {97, 97}, {102, 102}, {118, 118}})},
      {"rating 0 fires", {{73, 0}}, span({{26, 32}, {133, 133}})},
      {"rating 4 does not fire", {{1, 4}, {73, 4}}, {}},
      {"a fraction below 4 fires", {{89, 3.99f}}, {57, 95, 101, 214}},
      {"first of two",
       {{32, 3}},
       span({{71, 71}, {73, 74}, {81, 81}, {85, 86}, {115, 115}, {125, 125}, {132, 132}, {138, 138}, {140, 140}})},
      {"second of two",
       {{40, 2}},
       span({{71, 71}, {73, 74}, {81, 81}, {85, 86}, {115, 115}, {125, 125}, {132, 132}, {138, 138}, {140, 140}})},
      {"second of two", {{92, 1}}, {38, 41, 42, 45, 82, 207}},
      {"first of two",
       {{178, 3}},
       span({{3, 3}, {5, 6}, {10, 10}, {16, 17}, {26, 28}, {34, 34}, {102, 103}, {127, 127}})},
      {"second of two",
       {{180, 3}},
       span({{3, 3}, {5, 6}, {10, 10}, {16, 17}, {26, 28}, {34, 34}, {102, 103}, {127, 127}})},
      {"two filters at once", {{151, 3}, {104, 3}}, {12, 173, 115, 132, 194}},
      {"last profession", {{149, 3}}, span({{4, 5}, {112, 112}, {157, 157}, {165, 165}, {169, 169}, {215, 215}})},
      {"slots the filters do not read", {{2, 0}, {170, 0}, {179, 0}}, {}},
  };
  for (const FilterCase& c : cases) {
    ScoredTest s = scored_test();
    for (const auto& [slot, value] : c.ratings) s.rating(slot) = value;
    apply_exclusions(s);
    EXPECT_EQ(cleared(s), with_vacant(c.listed)) << c.what;
  }
}

// 102 is listed by five filters; each one alone clears it.
TEST(Exclusions, ProfessionInSeveralFilters) {
  // Six slots stand for five filters, because 178 and 180 belong to the same one.
  for (const int slot : {1, 8, 12, 148, 178, 180}) {
    ScoredTest s = scored_test();
    s.rating(slot) = 3;
    apply_exclusions(s);
    EXPECT_EQ(s.arrays.score[102], 0.0f) << slot;
  }
}

TEST(Exclusions, HighStudyGradeClears151To187) {
  for (const float grade : {6.0f, 7.0f, 9.0f}) {
    ScoredTest s = scored_test();
    s.study_grade = grade;
    apply_exclusions(s);
    // A grade of exactly 6 clears nothing more. The range overlaps the vacant 174 to 180, which
    // does no harm in a set.
    EXPECT_EQ(cleared(s), with_vacant(grade > 6 ? span({{151, 187}}) : Indices{})) << grade;
  }
}

TEST(Exclusions, RunningAgainChangesNothing) {
  ScoredTest s = scored_test();
  // A low answer and a high grade both fire, so the second run meets zeros left by each kind.
  s.rating(28) = 1;
  s.study_grade = 8;
  apply_exclusions(s);
  const std::vector<float> once = s.arrays.score;
  apply_exclusions(s);
  EXPECT_EQ(s.arrays.score, once);
}

}  // namespace
