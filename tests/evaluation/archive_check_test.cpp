#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "scoring/archive_check.h"
#include "content/catalogue.h"
#include "content/rule_table.h"
#include "tests/evaluation/evaluation_fixture.h"

namespace {

// A scored test as the save routine archives it.
StateArrays archived_test() {
  StateArrays a = answered_test(3, 6);
  a.score[4] = 1234;
  a.ranking[1] = 4;
  return a;
}

TEST(ArchiveCheck, AWrittenTestIsSound) {
  EXPECT_FALSE(find_archive_damage(archived_test(), kArchiveLength));
  EXPECT_FALSE(find_archive_damage(archived_test(), kArchiveLength + 10 * kRecordLength));
  StateArrays with_catalogue = archived_test();
  build_catalogue(with_catalogue);
  EXPECT_FALSE(find_archive_damage(with_catalogue, kArchiveLength));
}

TEST(ArchiveCheck, TheHighestScoreIsEveryRuleAtFullPoints) {
  float weights = 0;
  for (const Rule& r : kRules) weights += r.weight;
  EXPECT_EQ(max_possible_score(), 19 * weights);
  StateArrays a = archived_test();
  a.score[7] = max_possible_score();
  EXPECT_FALSE(find_archive_damage(a, kArchiveLength));
}

struct Fault {
  const char* name;
  std::function<void(StateArrays&)> spoil;
  int record;
};

class DamagedArchive : public testing::TestWithParam<Fault> {};

TEST_P(DamagedArchive, IsFoundAtItsRecord) {
  StateArrays a = archived_test();
  GetParam().spoil(a);
  const auto found = find_archive_damage(a, kArchiveLength);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record, GetParam().record);
  EXPECT_FALSE(found->reason.empty());
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedArchive,
    testing::Values(Fault{"answer_above_nine", [](StateArrays& a) { a.rating[12] = 10; }, 12},
                    Fault{"answer_not_whole", [](StateArrays& a) { a.rating[30] = 2.5f; }, 30},
                    Fault{"answer_nan", [](StateArrays& a) { a.rating[180] = kNaN; }, 180},
                    Fault{"unused_slot_infinite", [](StateArrays& a) { a.rating[183] = kInf; }, 183},
                    Fault{"sex_zero", [](StateArrays& a) { a.rating[187] = 0; }, 187},
                    Fault{"school_level_four", [](StateArrays& a) { a.rating[188] = 4; }, 188},
                    Fault{"run_stage_zero", [](StateArrays& a) { a.rating[189] = 0; }, 189},
                    Fault{"grade_negative", [](StateArrays& a) { a.rating[190] = -1; }, 190},
                    Fault{"entry_with_control_byte", [](StateArrays& a) { a.entry[5][3] = '\x07'; }, 5},
                    Fault{"score_infinite", [](StateArrays& a) { a.score[9] = kInf; }, 9},
                    Fault{"score_above_possible", [](StateArrays& a) { a.score[9] = max_possible_score() + 1; }, 9},
                    Fault{"score_negative", [](StateArrays& a) { a.score[9] = -1; }, 9},
                    Fault{"ranking_past_the_list", [](StateArrays& a) { a.ranking[2] = 216; }, 2}),
    [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

TEST(ArchiveCheck, AFileCutShortIsDamagedAsAWhole) {
  const auto found = find_archive_damage(archived_test(), kArchiveLength - 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record, 0);
  EXPECT_NE(found->reason.find("27090"), std::string::npos);
}

}  // namespace
