#include "scoring/reasons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

#include "base/slots.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

unsigned ideal_bits(const ScoringProfiles& profiles, int index, int question);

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

ListReasons list_reasons(const ScoringProfiles& profiles, const Ratings& ratings, std::span<const int> professions) {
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
  // ideal needed.
  for (std::size_t p = 0; p < professions.size(); ++p) {
    for (int q = 1; q <= kAptitudeQuestions; ++q) {
      if (!(list.value(p, q) < 0)) continue;
      const float a = ratings[q];
      const int index = professions[p];
      if (!whole_answer(a) || !profiles.holds(index)) continue;
      list.at_ideal[p][q] = (ideal_bits(profiles, index, q) >> static_cast<int>(a)) & 1u;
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

int school_question() {
  static const int question = [] {
    for (const Rule& rule : kRules) {
      if (rule.position == kSchoolDigit) return int{rule.answer};
    }
    return 0;
  }();
  return question;
}

AnswerRange admitted_answers(int question) {
  if (question == school_question()) return {1, 3};
  return {0, 9};
}

namespace {

// The ideal answers of a profession on a question as bits (bit a for answer a).
unsigned ideal_bits(const ScoringProfiles& profiles, int index, int question) {
  const AnswerRange range = admitted_answers(question);
  // Whole answers and whole digits give whole points, from the table:
  // equal means equal.
  const QuestionRules& rules = question_rules();
  std::array<int, 10> points{};
  const auto [begin_at, end_at] = rules.of(question);
  for (int r = begin_at; r < end_at; ++r) {
    const auto d = static_cast<std::size_t>(digit_at(profiles, rules.position[r], index));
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

}  // namespace

std::vector<int> ideal_answers(const ScoringProfiles& profiles, int index, int question) {
  std::vector<int> best;
  if (question < 1 || question > kAptitudeQuestions || !profiles.holds(index)) return best;
  const unsigned bits = ideal_bits(profiles, index, question);
  for (int a = 0; a <= 9; ++a)
    if (bits & (1u << a)) best.push_back(a);
  return best;
}

namespace {

// Any answers: per question the move one step up or down (up first, within
// `range_of(q)`) that takes most off the upper profession's lead, when one
// does; `gap` gets the whole lead.
template <typename RangeOf>
std::vector<AnswerMove> one_step_moves(const ScoringProfiles& profiles, const Ratings& ratings, int upper, int lower,
                                       RangeOf range_of, double& gap) {
  const bool upper_scores = passes(profiles, upper);
  const bool lower_scores = passes(profiles, lower);
  // The upper profession's lead in the points of one question for an answer.
  auto lead = [&](int q, float answer) {
    return (upper_scores ? question_points(profiles, upper, q, answer) : 0.0) -
           (lower_scores ? question_points(profiles, lower, q, answer) : 0.0);
  };
  gap = 0;
  std::vector<AnswerMove> moves;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float answer = ratings[q];
    const AnswerRange range = range_of(q);
    const double at = lead(q, answer);
    gap += at;
    AnswerMove best{q, 0, 0, 0};
    for (const float to : {answer + 1, answer - 1}) {
      if (!(to >= static_cast<float>(range.lowest) && to <= static_cast<float>(range.highest))) continue;
      const double gain = at - lead(q, to);
      if (gain > best.gain) best = {q, static_cast<int>(answer), static_cast<int>(to), gain};
    }
    if (best.gain > 0) moves.push_back(best);
  }
  return moves;
}

}  // namespace

namespace {

// The two professions after a full rescoring of moved answers.
enum class Standing { behind, tie, ahead };

struct RescoredPair {
  Standing standing = Standing::behind;
  bool lower_cleared = false;  // the filters clear the lower profession's points
};

class PairRescoring {
 public:
  PairRescoring(const ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates,
                float study_grade, int upper, int lower)
      : profiles_(profiles), entries_(entries), gates_(gates), grade_(study_grade), upper_(upper), lower_(lower) {}

  RescoredPair operator()(const Ratings& ratings) const {
    // The school question's answer is also the school level that a gate reads.
    const int school = school_question();
    ScoringGates gates = gates_;
    if (school != 0) gates.school_level = ratings[school];
    // Only the two professions' scores matter, scored as score_test scores them.
    // The filters, for these two alone: what apply_exclusions clears.
    auto filtered = [&](int index, float points) {
      return excluded(index, entries_, ratings, grade_) ? 0.0f : points;
    };
    const float lower_points = score_of(lower_, gates, ratings);
    const float up = filtered(upper_, score_of(upper_, gates, ratings));
    const float low = filtered(lower_, lower_points);
    RescoredPair out;
    out.lower_cleared = lower_points > 0 && low == 0;
    // As the list ranks them: only a positive score is listed, and on
    // equal points the lower index keeps the place.
    if (low > 0 && (low > up || (low == up && lower_ < upper_))) {
      out.standing = Standing::ahead;
    } else if (low > 0 && low == up) {
      out.standing = Standing::tie;
    }
    return out;
  }

 private:
  // A profession's score as a scoring run adds it up, rule by rule in
  // table order, the match bonus and the nearness apart.
  float score_of(int index, const ScoringGates& gates, const Ratings& ratings) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size() || !profiles_.holds(index) ||
        !check_gates(entries_[index], gates).passes())
      return 0;
    if (whole_answers(ratings)) {
      // Whole numbers, exact in any order: the points table.
      int whole = 0;
      for (const Rule& rule : kRules)
        whole +=
            rule.weight *
            points_row(
                kWholePointsPerWeight,
                static_cast<int>(ratings[rule.answer]))[static_cast<int>(digit_at(profiles_, rule.position, index))];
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

 private:
  const ScoringProfiles& profiles_;
  std::span<const std::string> entries_;
  const ScoringGates& gates_;
  float grade_;
  int upper_;
  int lower_;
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

}  // namespace

Firmness firmness(const ScoringProfiles& profiles, std::span<const std::string> entries, const Ratings& ratings,
                  const ScoringGates& gates, float study_grade, int upper, int lower) {
  Firmness out;
  const PairRescoring rescore(profiles, entries, gates, study_grade, upper, lower);
  const RescoredPair now = rescore(ratings);
  if (now.standing == Standing::ahead) {
    out.ahead = 0;
    return out;
  }
  if (now.standing == Standing::tie) out.tie = 0;

  // Each question's best move within what it admits, and the points lead.
  double gap = 0;
  std::vector<AnswerMove> moves = one_step_moves(profiles, ratings, upper, lower, admitted_answers, gap);
  std::stable_sort(moves.begin(), moves.end(),
                   [](const AnswerMove& a, const AnswerMove& b) { return a.gain > b.gain; });

  Ratings moved = ratings;
  std::vector<AnswerMove> taken;
  std::vector<AnswerMove> tie_moves;
  double closed = 0;
  for (const AnswerMove& m : moves) {
    const int q = m.question;
    const float before = moved[q];
    moved[q] = static_cast<float>(m.answer);
    // The points alone decide until they level the two, unless a filter or
    // a gate can change with this move: only then does a rescoring tell more.
    const bool may_change = crosses_filters(m.question, before, moved[q]) || m.question == school_question();
    if (closed + m.gain < gap && !may_change) {
      closed += m.gain;
      taken.push_back(m);
      continue;
    }
    const RescoredPair after = rescore(moved);
    if (after.lower_cleared && !now.lower_cleared) {
      moved[q] = before;  // this move takes the lower profession out of the list: no help
      continue;
    }
    closed += m.gain;
    taken.push_back(m);
    if (after.standing == Standing::ahead) {
      out.ahead = static_cast<int>(taken.size());
      out.moves = std::move(taken);
      return out;
    }
    if (after.standing == Standing::tie && !out.tie) {
      out.tie = static_cast<int>(taken.size());
      tie_moves = taken;
    }
  }
  out.moves = std::move(tie_moves);
  return out;
}

std::vector<AnswerSign> answer_signs(const Ratings& ratings, std::span<const float> list_scores) {
  const ReasonThresholds& t = kReasonThresholds;
  // The question whose answer is the school level (the one scored against
  // profile digit 26): the rapid panel does not ask it as the others.
  static const int school_question = [] {
    int found = 0;
    for (const Rule& rule : kRules) {
      if (rule.position == kSchoolDigit) found = rule.answer;
    }
    return found;
  }();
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
    if (q != school_question && a != 0 && a != 5 && a != 9) rapid = false;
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
