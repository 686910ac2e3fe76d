#include "scoring/reasons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>

#include "base/slots.h"
#include "content/aptitude_data.h"
#include "content/catalogue.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

// The rules of the table by the question whose answer they read: each
// question's rules next to each other, in table order, so that a sum over
// one question's rules stays in a register.
struct QuestionRules {
  // The rules of q are [first[q], first[q + 1]); slot 181 ends the last question's.
  Slots<int, kAptitudeQuestions + 1> first;
  std::array<std::uint8_t, kRuleCount> position{};
  std::array<std::uint8_t, kRuleCount> weight{};
  int count = 0;  // the rules that read an answer 1..180

  struct Range {
    int begin_at;
    int end_at;
  };
  Range of(int question) const { return {first[question], first[question + 1]}; }
};

const QuestionRules& question_rules() {
  static const QuestionRules table = [] {
    QuestionRules t;
    int next = 0;
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      t.first[q] = next;
      for (const Rule& rule : kRules) {
        if (rule.answer != q) continue;
        t.position[next] = rule.position;
        t.weight[next] = rule.weight;
        ++next;
      }
    }
    t.first[kAptitudeQuestions + 1] = next;
    t.count = next;
    return t;
  }();
  return table;
}

bool passes(const ScoringProfiles& profiles, int index) {
  return profiles.holds(index) && profiles.gate_mask[index - 1] != 0;
}

float digit_at(const ScoringProfiles& profiles, int position, int index) {
  return profiles.digits[position][index - 1];
}

// What the rules reading one question give a profession for an answer.
double question_points(const ScoringProfiles& profiles, int index, int question, float answer) {
  const QuestionRules& rules = question_rules();
  double sum = 0;
  const auto [begin_at, end_at] = rules.of(question);
  for (int r = begin_at; r < end_at; ++r)
    sum += rule_points(digit_at(profiles, rules.position[r], index), answer, static_cast<float>(rules.weight[r]));
  return sum;
}

using PointsTable = WholePointsTable;
constexpr PointsTable kNoPoints{};  // for a profession that the gates close

// Whole answers 0-9 and whole digits score exactly in whole numbers, from
// the points table and a profession's digits copied next to each other: the
// points of some 50 professions at 880 rules each then cost little.
using ProfileRow = Slots<std::uint8_t, kProfileDigits>;

ProfileRow profile_row(const ScoringProfiles& profiles, int index) {
  ProfileRow row;
  for (int k = 1; k <= kProfileDigits; ++k) row[k] = static_cast<std::uint8_t>(digit_at(profiles, k, index));
  return row;
}

// What each rule gives each digit for a test's answers.
using GivenPoints = std::array<std::array<std::int16_t, 10>, kRuleCount>;

// A running sum of what the rules, in question order, give a profession;
// a question's points are the difference at the two ends of its rules.
// Without a branch, and apart so that the loop keeps its values in
// registers. Returns the whole sum.
[[gnu::noinline]] int running_points(const GivenPoints& given, const ProfileRow& digits,
                                     std::array<int, kRuleCount + 1>& running) {
  const QuestionRules& rules = question_rules();
  const std::uint8_t* position = rules.position.data();
  const auto count = static_cast<std::size_t>(rules.count);
  int sum = 0;
  running[0] = 0;
  for (std::size_t k = 0; k < count; ++k) {
    sum += given[k][digits[position[k]]];
    running[k + 1] = sum;
  }
  return sum;
}

}  // namespace

namespace {

// The ideal answers of a profession's digits (as the rules read them) on a
// question, as bits (bit a for answer a).
unsigned ideal_bits_of(const ProfileRow& digits, int question) {
  const AnswerRange range = admitted_answers(question);
  // Whole answers and whole digits give whole points, from the table:
  // equal means equal.
  const QuestionRules& rules = question_rules();
  std::array<int, 10> points{};
  const auto [begin_at, end_at] = rules.of(question);
  for (int r = begin_at; r < end_at; ++r) {
    const std::size_t d = digits[rules.position[r]];
    for (int a = range.lowest; a <= range.highest; ++a)
      points[a] += rules.weight[r] * points_row(kWholePointsPerWeight, a)[d];
  }
  int most = -1;
  unsigned bits = 0;
  for (int a = range.lowest; a <= range.highest; ++a) {
    const int p = points[a];
    if (p > most) {
      most = p;
      bits = 0;
    }
    if (p == most) bits |= 1u << a;
  }
  return bits;
}

using IdealBits = Slots<std::uint16_t, kAptitudeQuestions>;

// The ideal answers depend on a profession's digits alone: those of the
// catalogue's professions, made once.
struct CatalogueIdeals {
  std::array<ProfileRow, kProfessions> digits;
  std::array<IdealBits, kProfessions> bits;
};

const CatalogueIdeals& catalogue_ideals() {
  static const CatalogueIdeals table = [] {
    StateArrays launcher(kLauncherEntries);
    build_catalogue(launcher);
    ScoringProfiles profiles;
    load_profiles(profiles, std::span<const std::string>(launcher.entry.data(), kProfessions + 1), {});
    CatalogueIdeals t;
    for (int i = 1; i <= kProfessions; ++i) {
      const auto k = static_cast<std::size_t>(i - 1);
      t.digits[k] = profile_row(profiles, i);
      for (int q = 1; q <= kAptitudeQuestions; ++q)
        t.bits[k][q] = static_cast<std::uint16_t>(ideal_bits_of(t.digits[k], q));
    }
    return t;
  }();
  return table;
}

// A profession's ideal answers, from the catalogue's table where its digits
// are the catalogue's, else worked out from them.
class IdealsOf {
 public:
  IdealsOf(const ScoringProfiles& profiles, int index) : digits_(profile_row(profiles, index)) {
    const CatalogueIdeals& t = catalogue_ideals();
    if (index >= 1 && index <= kProfessions && t.digits[static_cast<std::size_t>(index - 1)] == digits_)
      table_ = &t.bits[static_cast<std::size_t>(index - 1)];
  }
  unsigned operator()(int question) const { return table_ ? (*table_)[question] : ideal_bits_of(digits_, question); }

 private:
  ProfileRow digits_;
  const IdealBits* table_ = nullptr;
};

}  // namespace

ListReasons list_reasons(const ScoringProfiles& profiles, const Ratings& ratings, std::span<const int> professions,
                         std::size_t ideal_rows) {
  ListReasons list;
  list.professions.assign(professions.begin(), professions.end());
  list.points.assign(professions.size(), {});
  list.scores.assign(professions.size(), 0);
  const bool whole = whole_answers(ratings);
  const QuestionRules& rules = question_rules();
  // With whole answers, what each rule gives each digit, once for the list.
  GivenPoints given;
  if (whole) {
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      const auto& row = points_row(kWholePointsPerWeight, static_cast<int>(ratings[q]));
      const auto [begin_at, end_at] = rules.of(q);
      for (int r = begin_at; r < end_at; ++r)
        for (std::size_t d = 0; d < 10; ++d) given[r][d] = static_cast<std::int16_t>(rules.weight[r] * row[d]);
    }
  }
  for (std::size_t p = 0; p < professions.size(); ++p) {
    const int index = professions[p];
    if (!passes(profiles, index)) continue;
    auto& points = list.points[p];
    if (whole) {
      std::array<int, kRuleCount + 1> running;
      const int sum = running_points(given, profile_row(profiles, index), running);
      for (int q = 1; q <= kAptitudeQuestions; ++q) {
        const auto [begin_at, end_at] = rules.of(q);
        points[q] = running[end_at] - running[begin_at];
      }
      list.scores[p] = sum;  // whole numbers: the same as adding up `points`
      continue;
    }
    for (const Rule& rule : kRules) {
      if (rule.answer < 1 || rule.answer > kAptitudeQuestions) continue;
      points[rule.answer] +=
          rule_points(digit_at(profiles, rule.position, index), ratings[rule.answer], static_cast<float>(rule.weight));
    }
    list.scores[p] = std::accumulate(points.begin(), points.end(), 0.0);
  }
  list.at_ideal.assign(professions.size(), {});
  if (professions.empty()) return list;
  const auto n = static_cast<double>(professions.size());
  // Each question's sum still adds the list in its order, a row at a time.
  for (const auto& points : list.points)
    for (int q = 1; q <= kAptitudeQuestions; ++q) list.mean[q] += points[q];
  for (int q = 1; q <= kAptitudeQuestions; ++q) list.mean[q] /= n;
  list.mean_score = std::accumulate(list.scores.begin(), list.scores.end(), 0.0) / n;
  // Only a value below the mean can be against, so only there is the
  // ideal needed; an answer that is not whole is at no ideal.
  Slots<unsigned, kAptitudeQuestions> answer_bit;
  for (int q = 1; q <= kAptitudeQuestions; ++q)
    answer_bit[q] = whole_answer(ratings[q]) ? 1u << static_cast<int>(ratings[q]) : 0u;
  const std::size_t rows = std::min(ideal_rows, professions.size());
  for (std::size_t p = 0; p < rows; ++p) {
    const int index = professions[p];
    if (!profiles.holds(index)) continue;
    const IdealsOf ideals(profiles, index);
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      if (list.value(p, q) < 0 && answer_bit[q] != 0) list.at_ideal[p][q] = (ideals(q) & answer_bit[q]) != 0;
    }
  }
  return list;
}

PlaceReasons strongest_reasons(const ListReasons& list, std::size_t p, int most_for, int most_against) {
  PlaceReasons out;
  if (p >= list.points.size()) return out;
  // One pass, each side holding its best so far in order: a value goes in
  // before the first it beats, so among equal values the lower question
  // stays ahead. A value enters only past a side's bar (0, or its last
  // once the side is full), which after the first few is seldom: a branch
  // the processor predicts. A value that is not a number is no reason.
  auto keep = [](std::vector<QuestionValue>& side, std::size_t how_many, const QuestionValue& v, auto better) {
    side.insert(std::find_if(side.begin(), side.end(), [&](const QuestionValue& s) { return better(v, s); }), v);
    if (side.size() > how_many) side.pop_back();
    return side.size() == how_many ? side.back().value : 0.0;
  };
  auto higher = [](const QuestionValue& a, const QuestionValue& b) { return a.value > b.value; };
  auto lower = [](const QuestionValue& a, const QuestionValue& b) { return a.value < b.value; };
  const auto for_count = static_cast<std::size_t>(std::max(most_for, 0));
  const auto against_count = static_cast<std::size_t>(std::max(most_against, 0));
  out.most_for.reserve(for_count + 1);
  out.most_against.reserve(against_count + 1);
  double for_bar = 0;
  double against_bar = 0;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const double value = list.value(p, q);
    if (value > for_bar && for_count > 0) for_bar = keep(out.most_for, for_count, {q, value}, higher);
    if (value < against_bar && against_count > 0 && !list.answer_at_ideal(p, q))
      against_bar = keep(out.most_against, against_count, {q, value}, lower);
  }
  return out;
}

std::vector<int> expected_digits(const ScoringProfiles& profiles, int index, int question) {
  std::vector<int> digits;
  if (question < 1 || question > kAptitudeQuestions || !profiles.holds(index)) return digits;
  const QuestionRules& rules = question_rules();
  const auto [begin_at, end_at] = rules.of(question);
  for (int r = begin_at; r < end_at; ++r) {
    const int d = static_cast<int>(digit_at(profiles, rules.position[r], index));
    if (std::find(digits.begin(), digits.end(), d) == digits.end()) digits.push_back(d);
  }
  std::sort(digits.begin(), digits.end());
  return digits;
}

AnswerRange admitted_answers(int question) {
  if (question == kSchoolLevelQuestion) return {1, 3};
  return {0, 9};
}

std::vector<int> ideal_answers(const ScoringProfiles& profiles, int index, int question) {
  std::vector<int> best;
  if (question < 1 || question > kAptitudeQuestions || !profiles.holds(index)) return best;
  const unsigned bits = IdealsOf(profiles, index)(question);
  for (int a = 0; a <= 9; ++a)
    if (bits & (1u << a)) best.push_back(a);
  return best;
}

namespace {

// Singles and pairs are weighed one by one; a larger fragile count would
// need a search of its own.
static_assert(kReasonThresholds.fragile_answers <= 2);

// What the rules reading each question give the two professions at the
// answer given and one step either side (k = 0, 1, 2 for a - 1, a, a + 1);
// nothing for a profession that the gates close.
struct PairPoints {
  Slots<std::array<double, 3>, kAptitudeQuestions> up;
  Slots<std::array<double, 3>, kAptitudeQuestions> low;
};

PairPoints pair_points(const ScoringProfiles& profiles, const Ratings& ratings, int upper, int lower) {
  PairPoints out;
  const bool up_scores = passes(profiles, upper);
  const bool low_scores = passes(profiles, lower);
  const QuestionRules& rules = question_rules();
  if (whole_answers(ratings)) {
    // One pass over the rules, whole numbers from the points table.
    const ProfileRow none{};
    const ProfileRow up = up_scores ? profile_row(profiles, upper) : none;
    const ProfileRow low = low_scores ? profile_row(profiles, lower) : none;
    const PointsTable& up_points = up_scores ? kWholePointsPerWeight : kNoPoints;
    const PointsTable& low_points = low_scores ? kWholePointsPerWeight : kNoPoints;
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      const int a = static_cast<int>(ratings[q]);
      std::array<int, 3> u{};
      std::array<int, 3> l{};
      const auto [begin_at, end_at] = rules.of(q);
      for (int r = begin_at; r < end_at; ++r) {
        const int w = rules.weight[r];
        const std::size_t du = up[rules.position[r]];
        const std::size_t dl = low[rules.position[r]];
        for (int k = 0; k < 3; ++k) {
          u[k] += w * points_row(up_points, a - 1 + k)[du];
          l[k] += w * points_row(low_points, a - 1 + k)[dl];
        }
      }
      for (int k = 0; k < 3; ++k) {
        out.up[q][k] = u[k];
        out.low[q][k] = l[k];
      }
    }
    return out;
  }
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    for (int k = 0; k < 3; ++k) {
      const float answer = ratings[q] - 1 + static_cast<float>(k);
      out.up[q][k] = up_scores ? question_points(profiles, upper, q, answer) : 0.0;
      out.low[q][k] = low_scores ? question_points(profiles, lower, q, answer) : 0.0;
    }
  }
  return out;
}

// The two professions after a rescoring of moved answers.
enum class Standing { behind, tie, ahead };

// As the list ranks them: only a positive score is listed, and on equal
// points the lower index keeps the place.
Standing standing_of(double up, double low, int upper, int lower) {
  if (low > 0 && (low > up || (low == up && lower < upper))) return Standing::ahead;
  if (low > 0 && low == up) return Standing::tie;
  return Standing::behind;
}

struct RescoredPair {
  Standing standing = Standing::behind;
  bool lower_cleared = false;  // the filters clear the lower profession's points
};

// The two professions scored again, rule by rule, as a scoring run adds
// them up: what confirms a set of moves.
class PairRescoring {
 public:
  // `whole`: the answers are whole, as those moved one step from them stay.
  PairRescoring(const ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates,
                float study_grade, int upper, int lower, bool whole)
      : profiles_(profiles),
        entries_(entries),
        gates_(gates),
        grade_(study_grade),
        upper_(upper),
        lower_(lower),
        whole_(whole) {}

  RescoredPair operator()(const Ratings& ratings) const {
    const float lower_points = score_of(lower_, ratings);
    const float up = cleared(upper_, ratings) ? 0.0f : score_of(upper_, ratings);
    const float low = cleared(lower_, ratings) ? 0.0f : lower_points;
    return {standing_of(up, low, upper_, lower_), lower_points > 0 && low == 0};
  }

  // Whether the filters clear the profession's points for these answers.
  bool cleared(int index, const Ratings& ratings) const { return excluded(index, entries_, ratings, grade_); }

 private:
  float score_of(int index, const Ratings& ratings) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size() || !profiles_.holds(index) ||
        !check_gates(entries_[index], gates_).passes())
      return 0;
    if (whole_) {
      // Whole numbers, exact in any order: the points table, on the
      // profession's digits side by side.
      const ProfileRow digits = profile_row(profiles_, index);
      int whole = 0;
      for (const Rule& rule : kRules)
        whole += rule.weight *
                 points_row(kWholePointsPerWeight, static_cast<int>(ratings[rule.answer]))[digits[rule.position]];
      return static_cast<float>(whole);
    }
    float sum = 0;
    for (const Rule& rule : kRules) {
      const float d = digit_at(profiles_, rule.position, index);
      const float a = ratings[rule.answer];
      const float w = static_cast<float>(rule.weight);
      sum += d == a ? kMatchPointsPerWeight * w : 0.0f;
      sum += w * (kMostDistance - std::fabs(d - a));
    }
    return sum;
  }

  const ScoringProfiles& profiles_;
  std::span<const std::string> entries_;
  const ScoringGates& gates_;
  float grade_;
  int upper_;
  int lower_;
  bool whole_;
};

// A move of a question that a filter reads, across the answer below which it fires.
bool crosses_filters(int question, float from, float to) {
  static const Slots<bool, kRatingSlots> read = [] {
    Slots<bool, kRatingSlots> t;
    for (const AnswerFilter& f : kAnswerFilters) {
      t[f.slot] = true;
      if (f.other_slot != 0) t[f.other_slot] = true;
    }
    return t;
  }();
  return read[question] && (from < kFiringBelow) != (to < kFiringBelow);
}

// One possible move with what it does to each profession's points.
struct Candidate {
  AnswerMove move;
  double up = 0;   // what it adds to the upper profession's points
  double low = 0;  // and to the lower's
  bool crosses = false;
};

// The order in which moves are tried: largest gain first, then the lower
// question, then one up before one down.
bool tried_before(const Candidate& x, const Candidate& y) {
  if (x.move.gain != y.move.gain) return x.move.gain > y.move.gain;
  if (x.move.question != y.move.question) return x.move.question < y.move.question;
  return x.move.answer > y.move.answer;
}

// Every one-step move of an opinion within 0-9, in question order.
std::vector<Candidate> candidates_of(const PairPoints& points, const Ratings& ratings) {
  std::vector<Candidate> out;
  out.reserve(2 * kAptitudeQuestions);
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float a = ratings[q];
    // An answer between the levels (a damaged file) is none a student gives again.
    if (!movable_answer(q) || !whole_answer(a)) continue;
    for (const int k : {2, 0}) {
      const float to = a - 1 + static_cast<float>(k);
      if (!(to >= 0 && to <= 9)) continue;
      const double up = points.up[q][k] - points.up[q][1];
      const double low = points.low[q][k] - points.low[q][1];
      out.push_back({{q, static_cast<int>(a), static_cast<int>(to), low - up}, up, low, crosses_filters(q, a, to)});
    }
  }
  return out;
}

}  // namespace

bool movable_answer(int question) {
  return question >= 1 && question <= kAptitudeQuestions && question != kSchoolLevelQuestion;
}

Firmness firmness(const ScoringProfiles& profiles, std::span<const std::string> entries, const Ratings& ratings,
                  const ScoringGates& gates, float study_grade, int upper, int lower) {
  Firmness out;
  const bool whole = whole_answers(ratings);
  const PairRescoring rescore(profiles, entries, gates, study_grade, upper, lower, whole);
  const PairPoints points = pair_points(profiles, ratings, upper, lower);
  double up_now = 0;
  double low_now = 0;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    up_now += points.up[q][1];
    low_now += points.low[q][1];
  }
  const bool up_cleared = rescore.cleared(upper, ratings);
  const bool low_cleared = rescore.cleared(lower, ratings);
  // Whole answers add up exactly in any order; others are scored as a run adds them.
  const Standing now = whole ? standing_of(up_cleared ? 0.0 : up_now, low_cleared ? 0.0 : low_now, upper, lower)
                             : rescore(ratings).standing;
  if (now == Standing::ahead) {
    out.ahead = 0;
    return out;
  }
  if (now == Standing::tie) out.tie = 0;

  const std::vector<Candidate> moves = candidates_of(points, ratings);

  // The standing after a set of moves, from the points they add; the
  // filters are read again only where a move crosses one. `low_out` tells
  // whether the filters then clear the lower profession.
  Ratings moved = ratings;
  auto standing_after = [&](std::span<const Candidate* const> set, bool* low_out_after = nullptr) {
    double up = up_now;
    double low = low_now;
    bool crossing = false;
    for (const Candidate* c : set) {
      up += c->up;
      low += c->low;
      crossing = crossing || c->crosses;
    }
    bool up_out = up_cleared;
    bool low_out = low_cleared;
    if (crossing) {
      for (const Candidate* c : set) moved[c->move.question] = static_cast<float>(c->move.answer);
      up_out = rescore.cleared(upper, moved);
      low_out = rescore.cleared(lower, moved);
      for (const Candidate* c : set) moved[c->move.question] = ratings[c->move.question];
    }
    if (low_out_after) *low_out_after = low_out;
    return standing_of(up_out ? 0.0 : up, low_out ? 0.0 : low, upper, lower);
  };
  // A set found by the points, confirmed by rescoring the two.
  auto confirmed = [&](std::span<const Candidate* const> set) {
    for (const Candidate* c : set) moved[c->move.question] = static_cast<float>(c->move.answer);
    const bool ahead = rescore(moved).standing == Standing::ahead;
    for (const Candidate* c : set) moved[c->move.question] = ratings[c->move.question];
    if (!ahead) return false;
    out.ahead = static_cast<int>(set.size());
    out.tie.reset();
    out.moves.clear();
    for (const Candidate* c : set) out.moves.push_back(c->move);
    return true;
  };
  auto try_standing = [&](std::initializer_list<const Candidate*> set) {
    return standing_after(std::span<const Candidate* const>(set.begin(), set.size()));
  };
  auto try_set = [&](std::initializer_list<const Candidate*> set) {
    const std::span<const Candidate* const> s(set.begin(), set.size());
    return standing_after(s) == Standing::ahead && confirmed(s);
  };

  // The two first in the order tried, on two questions, among the moves
  // that cross no filter, and those that cross one. Where no filter
  // changes, the points alone decide, and more gain never puts the lower
  // profession further back.
  const Candidate* best = nullptr;
  const Candidate* second = nullptr;
  std::vector<const Candidate*> crossing;
  for (const Candidate& c : moves) {
    if (c.crosses) {
      crossing.push_back(&c);
    } else if (!best || tried_before(c, *best)) {
      if (best && best->move.question != c.move.question) second = best;
      best = &c;
    } else if (c.move.question != best->move.question && (!second || tried_before(c, *second))) {
      second = &c;
    }
  }
  std::sort(crossing.begin(), crossing.end(),
            [](const Candidate* x, const Candidate* y) { return tried_before(*x, *y); });

  // One move: of those that put the lower ahead, the first in the order tried.
  const Candidate* single = nullptr;
  if (best && try_standing({best}) == Standing::ahead) {
    single = best;
  } else if (best && !(low_now + best->low > 0)) {
    // The lower profession's points all but gone: gain alone no longer decides.
    for (const Candidate& c : moves)
      if (!c.crosses && (!single || tried_before(c, *single)) && try_standing({&c}) == Standing::ahead) single = &c;
  }
  for (const Candidate* c : crossing)
    if ((!single || tried_before(*c, *single)) && try_standing({c}) == Standing::ahead) single = c;
  if (single && confirmed(std::span(&single, 1))) return out;

  // Two moves of two questions: the best pair, a move that crosses a filter
  // with the best partner on another question, or two such moves.
  if (second && try_set({best, second})) return out;
  for (std::size_t i = 0; i < crossing.size(); ++i) {
    const Candidate& c = *crossing[i];
    const Candidate* partner = best && best->move.question != c.move.question ? best : second;
    if (partner && try_set({&c, partner})) return out;
    for (std::size_t j = i + 1; j < crossing.size(); ++j) {
      const Candidate& d = *crossing[j];
      if (d.move.question != c.move.question && try_set({&c, &d})) return out;
    }
  }

  // More than two: each question's best move that gains, largest first,
  // added while the points say; a move that makes a filter clear the lower
  // profession is left out.
  std::vector<const Candidate*> each;
  each.reserve(kAptitudeQuestions);
  for (const Candidate& c : moves) {
    if (!(c.move.gain > 0)) continue;
    if (!each.empty() && each.back()->move.question == c.move.question) {
      if (tried_before(c, *each.back())) each.back() = &c;
    } else {
      each.push_back(&c);
    }
  }
  std::sort(each.begin(), each.end(), [](const Candidate* x, const Candidate* y) { return tried_before(*x, *y); });
  std::vector<const Candidate*> taken;
  std::vector<AnswerMove> tie_moves;
  for (const Candidate* c : each) {
    taken.push_back(c);
    bool low_out = false;
    const Standing after = standing_after(taken, &low_out);
    if (low_out && !low_cleared) {
      taken.pop_back();  // this move takes the lower profession out of the list: no help
      continue;
    }
    if (after == Standing::ahead && confirmed(taken)) return out;
    if (after == Standing::tie && !out.tie) {
      out.tie = static_cast<int>(taken.size());
      tie_moves.clear();
      for (const Candidate* t : taken) tie_moves.push_back(t->move);
    }
  }
  out.moves = std::move(tie_moves);
  return out;
}

std::vector<AnswerSign> answer_signs(const Ratings& ratings, std::span<const float> list_scores) {
  const ReasonThresholds& t = kReasonThresholds;
  std::array<int, 10> counts{};
  int counted = 0;
  bool rapid = true;
  int longest = 0;
  int longest_value = 0;
  int longest_end = 0;
  int run = 0;
  float previous = -1;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float a = ratings[q];
    run = a == previous ? run + 1 : 1;
    previous = a;
    if (run > longest) {
      longest = run;
      longest_value = static_cast<int>(a);
      longest_end = q;
    }
    if (!(a >= 0 && a <= 9)) continue;
    ++counts[static_cast<int>(a)];
    ++counted;
    // The rapid panel does not ask the school level as the others.
    if (q != kSchoolLevelQuestion && a != 0 && a != 5 && a != 9) rapid = false;
  }

  std::vector<AnswerSign> signs;
  const auto most = std::max_element(counts.begin(), counts.end());
  const int total = kAptitudeQuestions;
  if (*most >= t.same_answer_share * total)
    signs.push_back({"respostas_iguais", "a resposta " + std::to_string(most - counts.begin()) + " em " +
                                             std::to_string(*most) + " das " + std::to_string(total) +
                                             " questões: vale perguntar ao aluno como respondeu"});
  if (longest >= t.long_run)
    signs.push_back({"sequencia_longa", std::to_string(longest) + " respostas " + std::to_string(longest_value) +
                                            " seguidas, das questões " + std::to_string(longest_end - longest + 1) +
                                            " a " + std::to_string(longest_end) +
                                            ": vale perguntar se o aluno leu cada questão"});
  if (rapid && counted > 0) {
    signs.push_back({"analise_rapida",
                     "análise rápida: só as respostas 0, 5 e 9 (não, talvez, sim), que distinguem "
                     "as profissões menos que a análise detalhada"});
  } else {
    const int extremes = counts[0] + counts[9];
    if (extremes >= t.extreme_share * total)
      signs.push_back({"extremos", std::to_string(extremes) + " das " + std::to_string(total) +
                                       " respostas são 0 ou 9: só os extremos da escala, sem meio-termo"});
  }
  if (std::ssize(list_scores) >= t.flat_places) {
    const float divisor = success_divisor(list_scores.front());
    const float first = success_percentage(1, list_scores.front(), divisor);
    const float last = success_percentage(t.flat_places, list_scores[t.flat_places - 1], divisor);
    if (first - last < t.flat_spread)
      signs.push_back({"perfil_plano", "as " + std::to_string(t.flat_places) +
                                           " primeiras profissões ficam a menos de " +
                                           std::to_string(static_cast<int>(t.flat_spread)) +
                                           " pontos de sucesso uma da outra: as respostas pouco as distinguem"});
  }
  return signs;
}

}  // namespace voctest::scoring
