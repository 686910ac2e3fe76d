#include "scoring/reasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content/aptitude_data.h"
#include "content/catalogue.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"
#include "tests/support/rule_points.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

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
  const std::vector<std::string> entries(4, std::string(kEntryLength, '5'));
  const ScoringGates gates{9, "", 0};
  const Firmness one = firmness(profiles, entries, ratings, gates, 0, 1, 2);
  ASSERT_EQ(one.ahead, 1);
  ASSERT_EQ(one.moves.size(), 1u);
  EXPECT_EQ(one.moves[0].question, 151);
  EXPECT_EQ(one.moves[0].from, 9);
  EXPECT_EQ(one.moves[0].answer, 8);
  EXPECT_DOUBLE_EQ(one.moves[0].gain, 198);
  EXPECT_TRUE(fragile(one.ahead));
  // 2 over 3: at 8 the lead grows, at 10 the scale ends: no set puts 3 ahead.
  EXPECT_FALSE(firmness(profiles, entries, ratings, gates, 0, 2, 3).ahead);
  // With answer 151 at 5, 2 is ahead already: 9 × 6 against 1's 9 × 5.
  const Firmness level = firmness(profiles, entries, answers_of(5), gates, 0, 1, 2);
  EXPECT_EQ(level.ahead, 0);
  EXPECT_TRUE(level.moves.empty());

  // An answer between the levels (a damaged file) takes the general path, to the same figures.
  Ratings halves = ratings;
  halves[150] = 4.5f;
  EXPECT_DOUBLE_EQ(list_reasons(profiles, halves, list).value(0, 151), 87);
  const Firmness general = firmness(profiles, entries, halves, gates, 0, 1, 2);
  ASSERT_EQ(general.ahead, 1);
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
  for (int q = 1; q <= kAptitudeQuestions; ++q) t.ratings[q] = below(10);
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
        ASSERT_EQ(r.points[p][q], points[p][k]) << "profession " << t.list[p] << ", question " << q;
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

TEST(IdealAnswers, WorkedOutByHand) {
  // Question 151 reads digit 19 (5 for all three) at weight 3 and digit 70
  // (9, 8 and 1) at weight 9. Profession 1: answer 9 gives 3 × 5 + 9 × 19 =
  // 186, answer 5 gives 3 × 19 + 9 × 5 = 102; profession 2: 8 gives 3 × 6 +
  // 9 × 19 = 189, 9 gives 3 × 5 + 9 × 8 = 87.
  ScoringProfiles profiles = three_professions();
  EXPECT_EQ(ideal_answers(profiles, 1, 151), (std::vector<int>{9}));
  EXPECT_EQ(ideal_answers(profiles, 2, 151), (std::vector<int>{8}));  // no rapid-analysis answer, and still ideal
  EXPECT_EQ(ideal_answers(profiles, 3, 151), (std::vector<int>{1}));
  // Two rules of one weight, digits 3 and 7: both ends give 19 + 5, the
  // middle 5 only 7 + 7.
  int question = 0;
  std::array<int, 2> positions{};
  for (int q = 1; q <= kAptitudeQuestions && question == 0; ++q) {
    std::vector<const Rule*> rules;
    for (const Rule& rule : kRules)
      if (rule.answer == q) rules.push_back(&rule);
    if (rules.size() == 2 && rules[0]->weight == rules[1]->weight && rules[0]->position != rules[1]->position &&
        q != kSchoolLevelQuestion) {
      question = q;
      positions = {rules[0]->position, rules[1]->position};
    }
  }
  ASSERT_NE(question, 0);
  profiles.digits[static_cast<std::size_t>(positions[0])][0] = 3;
  profiles.digits[static_cast<std::size_t>(positions[1])][0] = 7;
  EXPECT_EQ(ideal_answers(profiles, 1, question), (std::vector<int>{3, 7}));
  // The school question admits 1-3 only: a profile digit 0 there makes 1 the ideal, not 0.
  EXPECT_EQ(admitted_answers(143).lowest, 1);
  EXPECT_EQ(admitted_answers(143).highest, 3);
  profiles.digits[kSchoolDigit][0] = 0;
  EXPECT_EQ(ideal_answers(profiles, 1, 143), (std::vector<int>{1}));
  EXPECT_TRUE(ideal_answers(profiles, 1, 0).empty());
  EXPECT_TRUE(ideal_answers(profiles, 4, 151).empty());
}

TEST(IdealAnswers, AnAnswerAtTheIdealIsNeverAgainst) {
  // Profession 2 answered at its ideal 8 on question 151 still gets less
  // there than the mean of the three (171 + 189 + ... ): never a "contra".
  const ScoringProfiles profiles = three_professions();
  Ratings ratings = answers_of(5);
  ratings[151] = 8;
  const std::vector<int> list{1, 2, 3};
  const ListReasons by_hand = list_reasons(profiles, ratings, list);
  // At 8 digit 70 gives 9 × 8 = 72, 9 × 19 = 171 and 9 × 2 = 18: mean 87.
  EXPECT_DOUBLE_EQ(by_hand.value(1, 151), 84);
  EXPECT_DOUBLE_EQ(by_hand.value(0, 151), -15);
  EXPECT_FALSE(by_hand.answer_at_ideal(0, 151));  // profession 1 would take 9
  ASSERT_EQ(strongest_reasons(by_hand, 0).most_against.size(), 1u);
  EXPECT_EQ(strongest_reasons(by_hand, 0).most_against[0].question, 151);

  // Made answer sets and sets a profession's own profile would give, on the real catalogue.
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  ScoringProfiles real;
  load_profiles(real, entries, {9, "F", 1});
  std::mt19937 random(41);
  std::vector<Ratings> sets;
  for (const int model : {3, 51, 60, 120, 200}) {
    Ratings r = answers_of(5);
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      const std::vector<int> ideal = ideal_answers(real, model, q);
      const int noise = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 1 : 0;
      r[static_cast<std::size_t>(q)] = static_cast<float>(std::clamp(ideal.front() + noise, 0, 9));
    }
    r[143] = 1;
    sets.push_back(r);
  }
  sets.push_back(answers_of(0));
  sets.push_back(answers_of(9));
  Ratings rapid{};  // the rapid analysis: only 0, 5 and 9
  for (int q = 1; q <= kAptitudeQuestions; ++q)
    rapid[static_cast<std::size_t>(q)] = std::array<float, 3>{0, 5, 9}[q * 7 % 3];
  rapid[143] = 2;
  sets.push_back(rapid);
  int at_ideal_below_mean = 0;
  for (const Ratings& r : sets) {
    const Scores scores = score_test(real, r);
    std::vector<int> places = rank_scores(scores);
    places.resize(std::min<std::size_t>(places.size(), kMostRanked));
    const ListReasons reasons = list_reasons(real, r, places);
    for (std::size_t p = 0; p < 5 && p < places.size(); ++p) {
      for (int q = 1; q <= kAptitudeQuestions; ++q) {
        const std::vector<int> ideal = ideal_answers(real, places[p], q);
        const bool at =
            std::find(ideal.begin(), ideal.end(), static_cast<int>(r[static_cast<std::size_t>(q)])) != ideal.end();
        if (reasons.value(p, q) < 0) {
          EXPECT_EQ(reasons.answer_at_ideal(p, q), at) << places[p] << " " << q;
          at_ideal_below_mean += at;
        }
      }
      for (const QuestionValue& v : strongest_reasons(reasons, p).most_against) {
        const std::vector<int> ideal = ideal_answers(real, places[p], v.question);
        EXPECT_EQ(std::count(ideal.begin(), ideal.end(), static_cast<int>(r[static_cast<std::size_t>(v.question)])), 0)
            << "profession " << places[p] << ", question " << v.question;
      }
    }
  }
  EXPECT_GT(at_ideal_below_mean, 0) << "the rule is never put to the test";
}

// The order of two professions after a full rescoring, as the tool lists them.
bool stands_ahead(const std::vector<std::string>& entries, const Ratings& ratings, const ScoringGates& gates,
                  float grade, int upper, int lower) {
  ScoringProfiles profiles;
  ScoringGates moved = gates;
  moved.school_level = ratings[143];
  load_profiles(profiles, entries, moved);
  Scores scores = score_test(profiles, ratings);
  apply_exclusions(entries, ratings, grade, scores);
  const std::vector<int> places = rank_scores(scores);
  const auto up = std::find(places.begin(), places.end(), upper);
  const auto low = std::find(places.begin(), places.end(), lower);
  return low != places.end() && low < up;
}

TEST(Firmness, ConfirmedByAFullRescoringWithFiltersAndTies) {
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  std::mt19937 random(7);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  int confirmed = 0;
  for (int n = 0; n < 100; ++n) {
    // Mostly middling answers, a few low ones that fire filters.
    Ratings ratings{};
    for (int q = 1; q <= kAptitudeQuestions; ++q)
      ratings[q] = static_cast<float>(below(10) < 2 ? below(10) : 3 + below(7));
    ratings[143] = static_cast<float>(1 + below(3));
    const float grade = static_cast<float>(below(10));
    const ScoringGates gates{below(4) == 0 ? kWillStudyGrade : grade, below(2) ? "M" : "F", ratings[143]};
    ScoringProfiles profiles;
    load_profiles(profiles, entries, gates);
    Scores scores = score_test(profiles, ratings);
    apply_exclusions(entries, ratings, grade, scores);
    const std::vector<int> places = rank_scores(scores);
    for (std::size_t k = 0; k + 1 < places.size() && k < 5; ++k) {
      const int upper = places[k];
      const int lower = places[k + 1];
      const Firmness f = firmness(profiles, entries, ratings, gates, grade, upper, lower);
      Ratings moved = ratings;
      for (const AnswerMove& m : f.moves) {
        const AnswerRange range = admitted_answers(m.question);
        EXPECT_GE(m.answer, range.lowest);
        EXPECT_LE(m.answer, range.highest);
        EXPECT_EQ(std::abs(m.answer - static_cast<int>(ratings[m.question])), 1);
        moved[static_cast<std::size_t>(m.question)] = static_cast<float>(m.answer);
      }
      if (f.ahead) {
        ASSERT_EQ(f.moves.size(), static_cast<std::size_t>(*f.ahead));
        EXPECT_TRUE(stands_ahead(entries, moved, gates, grade, upper, lower)) << n << " place " << k + 1;
        if (*f.ahead > 0) {
          // One move fewer leaves the order as it is.
          Ratings fewer = moved;
          const AnswerMove& last = f.moves.back();
          fewer[static_cast<std::size_t>(last.question)] = ratings[last.question];
          EXPECT_FALSE(stands_ahead(entries, fewer, gates, grade, upper, lower)) << n << " place " << k + 1;
        }
        ++confirmed;
      } else if (f.tie) {
        EXPECT_FALSE(stands_ahead(entries, moved, gates, grade, upper, lower));
      }
    }
  }
  EXPECT_GT(confirmed, 100);
}

TEST(Firmness, EqualPointsLeaveTheLowerIndexInPlace) {
  // Professions 1 and 2 made alike: equal points whatever the answers, so
  // the lower can only tie, and in a tie profession 1 keeps the place.
  ScoringProfiles profiles = three_professions();
  profiles.digits[70][1] = 9;
  const std::vector<std::string> entries(4, std::string(kEntryLength, '5'));
  const Ratings ratings = answers_of(5);
  const ScoringGates gates{9, "", 0};
  const Firmness same = firmness(profiles, entries, ratings, gates, 0, 1, 2);
  EXPECT_FALSE(same.ahead);
  EXPECT_EQ(same.tie, 0);
  // Profession 3 (digit 1 at position 70) is level with 1 at answer 5
  // (9 × 5 each), a tie that 1 wins; answer 151 at 4 gives 3 the 9 × 6 and
  // 1 the 9 × 4 that put it ahead.
  const Firmness one = firmness(profiles, entries, ratings, gates, 0, 1, 3);
  ASSERT_EQ(one.ahead, 1);
  EXPECT_EQ(one.moves[0].question, 151);
  EXPECT_EQ(one.moves[0].answer, 4);
}

}  // namespace

namespace {

// The standing of two professions after moved answers, worked out here from
// what each rule gives at each answer, with the filters read again where a
// move crosses one: what the firmness must agree with, move by move.
class PairByHand {
 public:
  PairByHand(const ScoringProfiles& profiles, const std::vector<std::string>& entries, const Ratings& ratings,
             float grade, int upper, int lower)
      : entries_(entries), ratings_(ratings), grade_(grade), upper_(upper), lower_(lower) {
    for (const Rule& rule : kRules) {
      for (int v = 0; v <= 9; ++v) {
        auto given = [&](int index) {
          if (profiles.gate_mask[static_cast<std::size_t>(index - 1)] == 0) return 0.0;
          const float d = profiles.digits[rule.position][static_cast<std::size_t>(index - 1)];
          return static_cast<double>(rule_points(d, static_cast<float>(v), static_cast<float>(rule.weight)));
        };
        up_[rule.answer][static_cast<std::size_t>(v)] += given(upper);
        low_[rule.answer][static_cast<std::size_t>(v)] += given(lower);
      }
    }
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      up_now_ += at(up_, q, ratings[q]);
      low_now_ += at(low_, q, ratings[q]);
    }
  }

  struct Move {
    int question;
    int to;
  };
  // Every one-step move within 0-9, whatever the question.
  std::vector<Move> all_moves() const {
    std::vector<Move> out;
    for (int q = 1; q <= kAptitudeQuestions; ++q)
      for (const int step : {1, -1}) {
        const int to = static_cast<int>(ratings_[q]) + step;
        if (to >= 0 && to <= 9) out.push_back({q, to});
      }
    return out;
  }

  bool ahead_after(std::initializer_list<Move> moves) const {
    double up = up_now_;
    double low = low_now_;
    Ratings moved = ratings_;
    for (const Move& m : moves) {
      up += at(up_, m.question, static_cast<float>(m.to)) - at(up_, m.question, ratings_[m.question]);
      low += at(low_, m.question, static_cast<float>(m.to)) - at(low_, m.question, ratings_[m.question]);
      moved[static_cast<std::size_t>(m.question)] = static_cast<float>(m.to);
    }
    if (!exclusions_of(upper_, entries_, moved, grade_).empty()) up = 0;
    if (!exclusions_of(lower_, entries_, moved, grade_).empty()) low = 0;
    return low > 0 && (low > up || (low == up && lower_ < upper_));
  }

 private:
  using Points = std::array<std::array<double, 10>, kAptitudeQuestions + 1>;
  static double at(const Points& p, int q, float v) {
    return p[static_cast<std::size_t>(q)][static_cast<std::size_t>(v)];
  }

  const std::vector<std::string>& entries_;
  Ratings ratings_;
  float grade_;
  int upper_;
  int lower_;
  Points up_{};
  Points low_{};
  double up_now_ = 0;
  double low_now_ = 0;
};

// The firmness of the places of a test checked against every single move
// and every pair of moves of opinions; returns how many places were fragile.
int check_firmness_exactly(const std::vector<std::string>& entries, const Ratings& ratings, const ScoringGates& gates,
                           float grade, int places_checked) {
  ScoringProfiles profiles;
  load_profiles(profiles, entries, gates);
  Scores scores = score_test(profiles, ratings);
  apply_exclusions(entries, ratings, grade, scores);
  const std::vector<int> places = rank_scores(scores);
  int fragile_places = 0;
  for (std::size_t k = 0; k + 1 < places.size() && static_cast<int>(k) < places_checked; ++k) {
    const int upper = places[k];
    const int lower = places[k + 1];
    const Firmness f = firmness(profiles, entries, ratings, gates, grade, upper, lower);
    const PairByHand pair(profiles, entries, ratings, grade, upper, lower);
    std::vector<PairByHand::Move> opinions;
    for (const PairByHand::Move& m : pair.all_moves())
      if (m.question != 143) opinions.push_back(m);
    for (const AnswerMove& m : f.moves) {
      EXPECT_NE(m.question, 143) << "the school level is a fact";
      EXPECT_EQ(m.from, static_cast<int>(ratings[m.question]));
      EXPECT_EQ(std::abs(m.answer - m.from), 1);
    }
    bool one_does = false;
    for (const PairByHand::Move& m : opinions) one_does = one_does || pair.ahead_after({m});
    bool two_do = one_does;
    for (std::size_t i = 0; i < opinions.size() && !two_do; ++i)
      for (std::size_t j = i + 1; j < opinions.size() && !two_do; ++j)
        if (opinions[i].question != opinions[j].question) two_do = pair.ahead_after({opinions[i], opinions[j]});
    const std::string where = "place " + std::to_string(k + 1);
    EXPECT_NE(f.ahead, 0) << where << ": the list put the upper ahead";
    EXPECT_EQ(f.ahead == 1, one_does) << where;
    EXPECT_EQ(f.ahead == 1 || f.ahead == 2, two_do) << where;
    if (f.ahead) {
      EXPECT_EQ(f.moves.size(), static_cast<std::size_t>(*f.ahead)) << where;
      if (f.moves.size() == 1) {
        EXPECT_TRUE(pair.ahead_after({{f.moves[0].question, f.moves[0].answer}})) << where;
      } else if (f.moves.size() == 2) {
        EXPECT_TRUE(
            pair.ahead_after({{f.moves[0].question, f.moves[0].answer}, {f.moves[1].question, f.moves[1].answer}}))
            << where;
      }
    }
    fragile_places += fragile(f.ahead);
  }
  return fragile_places;
}

TEST(Firmness, ExactUpToTwoMovesAndOpinionsOnly) {
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  std::mt19937 random(13);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  int fragile_seen = 0;
  for (int n = 0; n < 8; ++n) {
    // Mostly middling answers, a few low ones that fire filters or sit at their edge.
    Ratings ratings{};
    for (int q = 1; q <= kAptitudeQuestions; ++q)
      ratings[q] = static_cast<float>(below(10) < 2 ? below(10) : 3 + below(7));
    ratings[143] = static_cast<float>(1 + below(3));
    const float grade = static_cast<float>(below(10));
    const ScoringGates gates{n % 4 == 0 ? kWillStudyGrade : grade, below(2) ? "M" : "F", ratings[143]};
    fragile_seen += check_firmness_exactly(entries, ratings, gates, grade, 5);
  }
  EXPECT_GT(fragile_seen, 0);
}

TEST(Firmness, TheSchoolLevelIsAFactNotAMove) {
  // A school year's test (make_archives 500 DIR 11, aluno7.krk): a girl of
  // school level 2 and study grade 4, whose first place, profession 144,
  // asks for level 2 at most. One step up in the school level's answer
  // would close its gate; no opinion moved by one or two steps swaps it.
  const std::string answers =
      "476649736374654459858868029183648328664984699863319626178847599678376453271793689463786784378993663548624835"
      "898847798493654782956789994788577628733486656669833673786937846833946743";
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  Ratings ratings{};
  for (int q = 1; q <= kAptitudeQuestions; ++q) ratings[q] = static_cast<float>(answers[q - 1] - '0');
  ASSERT_EQ(ratings[143], 2);
  const ScoringGates gates{4, "F", 2};
  ScoringGates one_level_up = gates;
  one_level_up.school_level = 3;
  EXPECT_TRUE(check_gates(entries[144], gates).passes());
  EXPECT_FALSE(check_gates(entries[144], one_level_up).school);
  EXPECT_EQ(check_firmness_exactly(entries, ratings, gates, 4, 1), 0);
}

}  // namespace

namespace {

TEST(IdealAnswers, TheCataloguesTableIsWhatTheDigitsGive) {
  // Profile digit 64 (the sex) is read by no rule: moved, it leaves every
  // ideal answer as it was, but the profession's digits are no longer the
  // catalogue's, so its ideals are worked out from them.
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  ScoringProfiles table;
  load_profiles(table, entries, {9, "", 0});
  ScoringProfiles worked_out = table;
  for (auto& digit : worked_out.digits[kSexDigit]) digit = digit == 7 ? 8 : 7;
  for (int i = 1; i <= kProfessions; ++i)
    for (int q = 1; q <= kAptitudeQuestions; ++q)
      ASSERT_EQ(ideal_answers(table, i, q), ideal_answers(worked_out, i, q)) << i << " " << q;
}

}  // namespace
