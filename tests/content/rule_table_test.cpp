#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "content/aptitude_data.h"
#include "content/rule_table.h"

using namespace voctest::content;

namespace {

TEST(RuleTable, WeightCountsAndRanges) {
  std::map<int, int> by_weight;
  std::set<int> positions;
  std::map<int, int> rules_per_answer;
  for (const Rule& r : kRules) {
    ++by_weight[r.weight];
    positions.insert(r.position);
    ++rules_per_answer[r.answer];
    EXPECT_GE(r.position, 1);
    EXPECT_LE(r.position, 84);
  }
  EXPECT_EQ(by_weight,
            (std::map<int, int>{
                {1, 170}, {2, 99}, {3, 178}, {4, 48}, {5, 89}, {6, 10}, {7, 175}, {8, 2}, {9, 108}, {20, 1}}));

  for (int p = 1; p <= 84; ++p) EXPECT_EQ(positions.count(p), p == 64 ? 0u : 1u) << "position " << p;

  ASSERT_EQ(rules_per_answer.size(), 180u);
  EXPECT_EQ(rules_per_answer.begin()->first, 1);
  EXPECT_EQ(rules_per_answer.rbegin()->first, 180);
  for (const auto& [answer, count] : rules_per_answer) {
    EXPECT_GE(count, 1) << "answer " << answer;
    EXPECT_LE(count, 20) << "answer " << answer;
  }
}

TEST(RuleTable, NotableRules) {
  auto rule = [](int number) { return kRules[static_cast<size_t>(number - 1)]; };
  EXPECT_EQ(rule(746).answer, 143);
  EXPECT_EQ(rule(746).answer, kSchoolLevelQuestion) << "the school level's question is the one scored on digit 26";
  EXPECT_EQ(rule(746).position, 26);
  EXPECT_EQ(rule(746).weight, 20);
  int on_26 = 0;
  for (const Rule& r : kRules) on_26 += r.position == 26;
  EXPECT_EQ(on_26, 1);
  for (int n : {739, 740}) {
    EXPECT_EQ(rule(n).answer, 146);
    EXPECT_EQ(rule(n).position, 29);
    EXPECT_EQ(rule(n).weight, 7);
  }
  EXPECT_EQ(rule(1).answer, 1);
  EXPECT_EQ(rule(880).answer, 175);
  EXPECT_EQ(rule(880).position, 60);
  EXPECT_EQ(rule(880).weight, 5);
}

// Pairs of answer and position named twice; both rules stand, with these weights.
TEST(RuleTable, RepeatedPairsKeepBothRules) {
  std::map<std::pair<int, int>, std::multiset<int>> weights;
  for (const Rule& r : kRules) weights[{r.answer, r.position}].insert(r.weight);
  std::map<std::pair<int, int>, std::multiset<int>> repeated;
  for (const auto& [pair, ws] : weights) {
    if (ws.size() > 1) repeated[pair] = ws;
  }
  const std::map<std::pair<int, int>, std::multiset<int>> expected = {
      {{66, 29}, {7, 5}}, {{69, 5}, {5, 6}},   {{77, 21}, {7, 3}},
      {{82, 28}, {5, 7}}, {{119, 47}, {7, 5}}, {{146, 29}, {7, 7}},
  };
  EXPECT_EQ(repeated, expected);
}

// Answers 147-166 each have their main position among 65-84, weight 9.
TEST(RuleTable, MainPositionsOfAnswers147To166) {
  const std::map<int, int> main_position = {
      {147, 65}, {148, 66}, {149, 67}, {150, 69}, {151, 70}, {152, 71}, {153, 72}, {154, 68}, {155, 73}, {156, 74},
      {157, 81}, {158, 79}, {159, 84}, {160, 75}, {161, 76}, {162, 77}, {163, 78}, {164, 83}, {165, 82}, {166, 80},
  };
  for (const auto& [answer, position] : main_position) {
    int found = 0;
    for (const Rule& r : kRules) found += r.answer == answer && r.position == position && r.weight == 9;
    EXPECT_EQ(found, 1) << "answer " << answer;
  }
  int answer_67_on_67 = 0;
  for (const Rule& r : kRules) answer_67_on_67 += r.answer == 67 && r.position == 67 && r.weight == 3;
  EXPECT_EQ(answer_67_on_67, 1);
}

}  // namespace
