#include "scoring/reasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "scoring/ranking.h"
#include "tests/support/rule_points.h"

namespace {

// Three professions alike but at profile digit 70 (9, 8 and 1), which only
// one rule reads: answer 151 against weight 9. The other rule on 151 reads
// digit 19, the same 5 for all three.
ScoringProfiles three_professions() {
  ScoringProfiles p;
  p.count = 3;
  for (auto& column : p.digits) column.fill(5);
  p.digits[70][0] = 9;
  p.digits[70][1] = 8;
  p.digits[70][2] = 1;
  p.gate_mask.fill(~0u);
  return p;
}

Ratings answers_of(float value) {
  Ratings r{};
  for (int q = 1; q <= kAptitudeQuestions; ++q) r[static_cast<std::size_t>(q)] = value;
  return r;
}

TEST(Reasons, WorkedOutByHand) {
  const ScoringProfiles profiles = three_professions();
  Ratings ratings = answers_of(5);
  ratings[151] = 9;
  const std::vector<int> list{1, 2, 3};
  const ListReasons r = list_reasons(profiles, ratings, list);
  // Digit 70 gives 19 × 9 = 171 (a match), 9 × (9 - 1) = 72 and 9 × 1 = 9;
  // their mean is 84. Every other question gives the three the same.
  EXPECT_DOUBLE_EQ(r.value(0, 151), 87);
  EXPECT_DOUBLE_EQ(r.value(1, 151), -12);
  EXPECT_DOUBLE_EQ(r.value(2, 151), -75);
  EXPECT_DOUBLE_EQ(r.value(0, 150), 0);
  EXPECT_DOUBLE_EQ(r.above_mean(0), 87);
  EXPECT_DOUBLE_EQ(r.above_mean(2), -75);

  const PlaceReasons first = strongest_reasons(r, 0);
  ASSERT_EQ(first.most_for.size(), 1u);
  EXPECT_EQ(first.most_for[0].question, 151);
  EXPECT_TRUE(first.most_against.empty());
  const PlaceReasons last = strongest_reasons(r, 2);
  EXPECT_TRUE(last.most_for.empty());
  ASSERT_EQ(last.most_against.size(), 1u);
  EXPECT_EQ(last.most_against[0].question, 151);
  EXPECT_EQ(expected_digits(profiles, 1, 151), (std::vector<int>{5, 9}));

  // The lead of 1 over 2 is 171 - 72 = 99: answer 151 at 8 gives 72 and
  // 171, a lead of -99.
  const Firmness one = firmness(profiles, ratings, 1, 2);
  ASSERT_EQ(one.answers, 1);
  EXPECT_EQ(one.moves[0].question, 151);
  EXPECT_EQ(one.moves[0].answer, 8);
  EXPECT_DOUBLE_EQ(one.moves[0].gain, 198);
  EXPECT_TRUE(fragile(one.answers));
  // 2 over 3: at 8 the lead grows, at 10 the scale ends: no set levels them.
  EXPECT_FALSE(firmness(profiles, ratings, 2, 3).answers);
  // Equal scores are level already.
  EXPECT_EQ(firmness(profiles, answers_of(5), 1, 2).answers, 0);

  // An answer between the levels (a damaged file) takes the general path, to the same figures.
  Ratings halves = ratings;
  halves[150] = 4.5f;
  EXPECT_DOUBLE_EQ(list_reasons(profiles, halves, list).value(0, 151), 87);
  const Firmness general = firmness(profiles, halves, 1, 2);
  ASSERT_EQ(general.answers, 1);
  EXPECT_EQ(general.moves[0].answer, 8);
  EXPECT_DOUBLE_EQ(general.moves[0].gain, 198);
}

TEST(Reasons, TiesGoToTheLowerQuestionAndASideHoldsAtMostItsShare) {
  ListReasons r;
  r.professions = {1};
  r.points.assign(1, {});
  r.scores = {0};
  for (int q : {10, 20, 30, 40}) r.points[0][static_cast<std::size_t>(q)] = 5;
  r.points[0][50] = 7;
  r.mean[60] = 3;
  r.mean[70] = 3;
  r.mean[80] = 3;
  const PlaceReasons p = strongest_reasons(r, 0);
  std::vector<int> pro;
  for (const QuestionValue& v : p.most_for) pro.push_back(v.question);
  std::vector<int> con;
  for (const QuestionValue& v : p.most_against) con.push_back(v.question);
  EXPECT_EQ(pro, (std::vector<int>{50, 10, 20}));
  EXPECT_EQ(con, (std::vector<int>{60, 70}));
}

// Random tests on the real catalogue, each scored as the tool scores it.
struct RandomTest {
  std::vector<std::string> entries;
  Ratings ratings{};
  ScoringProfiles profiles;
  Scores scores{};
  std::vector<int> list;
};

RandomTest random_test(std::mt19937& random) {
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  RandomTest t;
  t.entries.assign(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  auto below = [&](int n) { return static_cast<float>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  for (int q = 1; q <= kAptitudeQuestions; ++q) t.ratings[static_cast<std::size_t>(q)] = below(10);
  const ScoringGates gates{below(10), below(2) == 0 ? "M" : "F", 1 + below(3)};
  load_profiles(t.profiles, t.entries, gates);
  t.scores = score_test(t.profiles, t.ratings);
  const std::vector<int> places = rank_scores(t.scores);
  t.list.assign(places.begin(), places.begin() + list_length(places.size(), false));
  return t;
}

TEST(Reasons, EachProfessionsValuesAddUpToItsScoreAboveTheMean) {
  std::mt19937 random(11);
  for (int n = 0; n < 20; ++n) {
    const RandomTest t = random_test(random);
    const ListReasons r = list_reasons(t.profiles, t.ratings, t.list);
    double mean = 0;
    for (const int i : t.list) mean += t.scores[static_cast<std::size_t>(i)];
    mean /= static_cast<double>(t.list.size());
    for (std::size_t p = 0; p < t.list.size(); ++p) {
      double sum = 0;
      for (int q = 1; q <= kAptitudeQuestions; ++q) sum += r.value(p, q);
      EXPECT_DOUBLE_EQ(r.scores[p], t.scores[static_cast<std::size_t>(t.list[p])]);
      EXPECT_NEAR(sum, t.scores[static_cast<std::size_t>(t.list[p])] - mean, 1e-6);
      EXPECT_NEAR(r.above_mean(p), sum, 1e-6);
    }
  }
}

TEST(Reasons, EachValueIsWhatItsQuestionsRulesGiveAgainstTheListsMean) {
  std::mt19937 random(23);
  for (int n = 0; n < 6; ++n) {
    RandomTest t = random_test(random);
    // A profession that the gates close gets nothing, and still counts in the mean.
    for (int i = 1; i <= kProfessions; ++i) {
      if (t.profiles.gate_mask[static_cast<std::size_t>(i - 1)] == 0) {
        t.list.push_back(i);
        break;
      }
    }
    const ListReasons r = list_reasons(t.profiles, t.ratings, t.list);
    std::vector<std::array<double, kAptitudeQuestions + 1>> points(t.list.size());
    std::array<double, kAptitudeQuestions + 1> mean{};
    for (std::size_t p = 0; p < t.list.size(); ++p) {
      const std::array<float, kRuleCount> rules = rule_points_of(t.profiles, t.list[p], t.ratings);
      for (std::size_t k = 0; k < rules.size(); ++k) points[p][kRules[k].answer] += rules[k];
      for (int q = 1; q <= kAptitudeQuestions; ++q)
        mean[static_cast<std::size_t>(q)] += points[p][static_cast<std::size_t>(q)];
    }
    for (std::size_t p = 0; p < t.list.size(); ++p) {
      for (int q = 1; q <= kAptitudeQuestions; ++q) {
        const auto k = static_cast<std::size_t>(q);
        ASSERT_EQ(r.points[p][k], points[p][k]) << "profession " << t.list[p] << ", question " << q;
        ASSERT_DOUBLE_EQ(r.value(p, q), points[p][k] - mean[k] / static_cast<double>(t.list.size()));
      }
    }
  }
}

TEST(Reasons, StrongestAreTheFirstOfEachSideInValueOrderLowerQuestionFirst) {
  // Values of few levels, so that ties abound.
  std::mt19937 random(29);
  for (int n = 0; n < 200; ++n) {
    ListReasons r;
    r.professions = {1};
    r.points.assign(1, {});
    r.scores = {0};
    for (int q = 1; q <= kAptitudeQuestions; ++q)
      r.points[0][static_cast<std::size_t>(q)] = std::uniform_int_distribution<int>(-4, 4)(random) * 0.5;
    const int most_for = n % 5;
    const int most_against = n % 7;
    // The definition: each side sorted stably by value, the first of its sign taken.
    std::vector<QuestionValue> values;
    for (int q = 1; q <= kAptitudeQuestions; ++q) values.push_back({q, r.value(0, q)});
    auto side = [&](auto better, bool positive, int how_many) {
      std::vector<QuestionValue> sorted = values;
      std::stable_sort(sorted.begin(), sorted.end(), better);
      std::vector<int> questions;
      for (const QuestionValue& v : sorted)
        if ((positive ? v.value > 0 : v.value < 0) && static_cast<int>(questions.size()) < how_many)
          questions.push_back(v.question);
      return questions;
    };
    const std::vector<int> pro =
        side([](const QuestionValue& a, const QuestionValue& b) { return a.value > b.value; }, true, most_for);
    const std::vector<int> con =
        side([](const QuestionValue& a, const QuestionValue& b) { return a.value < b.value; }, false, most_against);
    const PlaceReasons p = strongest_reasons(r, 0, most_for, most_against);
    std::vector<int> got_pro;
    for (const QuestionValue& v : p.most_for) got_pro.push_back(v.question);
    std::vector<int> got_con;
    for (const QuestionValue& v : p.most_against) got_con.push_back(v.question);
    ASSERT_EQ(got_pro, pro) << n;
    ASSERT_EQ(got_con, con) << n;
  }
}

// The real gain of every single move, by scoring the whole test again.
struct MoveGains {
  double gap = 0;
  std::vector<double> best;  // per question, the better of its two moves (0 when neither gains)
};

double lead_of(const RandomTest& t, const Ratings& ratings, int upper, int lower) {
  const Scores s = score_test(t.profiles, ratings);
  return static_cast<double>(s[static_cast<std::size_t>(upper)]) - s[static_cast<std::size_t>(lower)];
}

TEST(Reasons, FirmnessIsTheFewestMovesThatLevelTheNextPlace) {
  std::mt19937 random(5);
  int fragile_seen = 0;
  for (int n = 0; n < 4; ++n) {
    const RandomTest t = random_test(random);
    for (std::size_t k = 0; k + 1 < t.list.size() && k < 5; ++k) {
      const int upper = t.list[k];
      const int lower = t.list[k + 1];
      const double gap = lead_of(t, t.ratings, upper, lower);
      std::vector<double> gains;
      for (int q = 1; q <= kAptitudeQuestions; ++q) {
        double best = 0;
        for (const float step : {1.0f, -1.0f}) {
          Ratings moved = t.ratings;
          moved[static_cast<std::size_t>(q)] += step;
          if (moved[static_cast<std::size_t>(q)] < 0 || moved[static_cast<std::size_t>(q)] > 9) continue;
          best = std::max(best, gap - lead_of(t, moved, upper, lower));
        }
        gains.push_back(best);
      }
      std::sort(gains.rbegin(), gains.rend());
      const Firmness f = firmness(t.profiles, t.ratings, upper, lower);
      double all = 0;
      for (const double g : gains) all += g;
      if (!f.answers) {
        EXPECT_LT(all, gap);
        continue;
      }
      const int count = *f.answers;
      ASSERT_EQ(f.moves.size(), static_cast<std::size_t>(count));
      // Moving the named answers levels the two ...
      Ratings moved = t.ratings;
      std::set<int> questions;
      for (const AnswerMove& m : f.moves) {
        questions.insert(m.question);
        EXPECT_EQ(std::abs(m.answer - static_cast<int>(t.ratings[static_cast<std::size_t>(m.question)])), 1);
        moved[static_cast<std::size_t>(m.question)] = static_cast<float>(m.answer);
      }
      EXPECT_EQ(questions.size(), f.moves.size());
      EXPECT_LE(lead_of(t, moved, upper, lower), 0);
      // ... and no smaller set of moves does: even the best count - 1 fall short.
      double fewer = 0;
      for (int m = 0; m + 1 < count; ++m) fewer += gains[static_cast<std::size_t>(m)];
      if (count > 0) {
        EXPECT_LT(fewer, gap);
      }
      fragile_seen += fragile(f.answers);
    }
  }
  EXPECT_GT(fragile_seen, 0);  // random answers put some places within a move or two
}

std::set<std::string> codes(const std::vector<AnswerSign>& signs) {
  std::set<std::string> out;
  for (const AnswerSign& s : signs) {
    out.insert(std::string(s.code));
    EXPECT_FALSE(s.text.empty());
  }
  return out;
}

TEST(Reasons, SignsOfMadeAnswerPatterns) {
  // A list whose success falls well off between places 1 and 20.
  std::vector<float> steep;
  for (int k = 0; k < 30; ++k) steep.push_back(30000.0f - 400.0f * static_cast<float>(k));
  std::mt19937 random(3);
  auto pattern = [&](auto answer) {
    Ratings r{};
    for (int q = 1; q <= kAptitudeQuestions; ++q) r[static_cast<std::size_t>(q)] = static_cast<float>(answer(q));
    return r;
  };
  const std::vector<int> rapid_cycle{0, 5, 9, 9, 0, 5, 5, 9, 0};
  struct Case {
    const char* what;
    Ratings ratings;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases{
      {"all 5", pattern([](int) { return 5; }), {"respostas_iguais", "sequencia_longa", "analise_rapida"}},
      {"all 7", pattern([](int) { return 7; }), {"respostas_iguais", "sequencia_longa"}},
      {"long run", pattern([](int q) { return q >= 60 && q < 85 ? 3 : (q * 7) % 10; }), {"sequencia_longa"}},
      {"extremes", pattern([](int q) { return q % 20 == 0 ? 4
                                              : q % 2     ? 0
                                                          : 9; }), {"extremos"}},
      {"rapid",
       pattern([&](int q) { return rapid_cycle[static_cast<std::size_t>(q) % rapid_cycle.size()]; }),
       {"analise_rapida"}},
      {"varied", pattern([&](int) { return std::uniform_int_distribution<int>(0, 9)(random); }), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(codes(answer_signs(c.ratings, steep)), c.expected) << c.what;

  const Ratings varied = cases.back().ratings;
  EXPECT_EQ(codes(answer_signs(varied, std::vector<float>(25, 20000.0f))), std::set<std::string>{"perfil_plano"});
  // Too short a list to tell.
  EXPECT_TRUE(answer_signs(varied, std::vector<float>(10, 20000.0f)).empty());
}

TEST(Reasons, AGenuineTestShowsNoSign) {
  // Answers that one profession's profile would give, two steps of noise
  // here and there: the list peaks on its kind of work.
  std::mt19937 random(17);
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  ScoringProfiles profiles;
  load_profiles(profiles, entries, {9, "F", 1});
  for (const int model : {3, 60, 120}) {
    Ratings ratings{};
    for (const Rule& rule : kRules) {
      const int noise = std::uniform_int_distribution<int>(-2, 2)(random);
      const float d = profiles.digits[rule.position][static_cast<std::size_t>(model - 1)];
      ratings[rule.answer] = std::clamp(d + static_cast<float>(noise), 0.0f, 9.0f);
    }
    ratings[143] = 1;
    const Scores scores = score_test(profiles, ratings);
    std::vector<float> list;
    for (const int i : rank_scores(scores)) list.push_back(scores[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(codes(answer_signs(ratings, list)).empty()) << model;
  }
}

}  // namespace
