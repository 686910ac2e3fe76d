#include "scoring/reasons.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "scoring/ranking.h"

namespace {

Firmness fewest_moves(std::vector<AnswerMove> moves, double gap);

// The rules of the table by the question whose answer they read.
using RulesByQuestion = std::array<std::vector<Rule>, kAptitudeQuestions + 1>;

const RulesByQuestion& rules_by_question() {
  static const RulesByQuestion table = [] {
    RulesByQuestion t;
    for (const Rule& rule : kRules) {
      if (rule.answer >= 1 && rule.answer <= kAptitudeQuestions) t[rule.answer].push_back(rule);
    }
    return t;
  }();
  return table;
}

bool passes(const ScoringProfiles& profiles, int index) {
  const auto i = static_cast<std::size_t>(index - 1);
  return index >= 1 && i < profiles.count && profiles.gate_mask[i] != 0;
}

float digit_at(const ScoringProfiles& profiles, int position, int index) {
  return profiles.digits[static_cast<std::size_t>(position)][static_cast<std::size_t>(index - 1)];
}

// What the rules reading one question give a profession for an answer.
double question_points(const ScoringProfiles& profiles, int index, int question, float answer) {
  double sum = 0;
  for (const Rule& rule : rules_by_question()[static_cast<std::size_t>(question)])
    sum += rule_points(digit_at(profiles, rule.position, index), answer, static_cast<float>(rule.weight));
  return sum;
}

// A rule's points per unit of weight for an answer v and a profile digit
// d, as rule_points gives them for whole values.
constexpr std::array<std::array<int, 10>, 10> kPointsPerWeight = [] {
  std::array<std::array<int, 10>, 10> t{};
  for (int v = 0; v <= 9; ++v)
    for (int d = 0; d <= 9; ++d)
      t[static_cast<std::size_t>(v)][static_cast<std::size_t>(d)] =
          (v == d ? static_cast<int>(kMatchPointsPerWeight) : 0) + static_cast<int>(kMostDistance) - (v > d ? v - d : d - v);
  return t;
}();

// Whole answers 0-9 and whole digits score exactly in whole numbers, from
// the table above and a profession's digits copied next to each other: the
// points of some 50 professions at 880 rules each then cost little.
bool whole_answers(const Ratings& ratings) {
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float a = ratings[static_cast<std::size_t>(q)];
    if (!(a >= 0 && a <= 9 && std::floor(a) == a)) return false;
  }
  return true;
}

using ProfileRow = std::array<int, kProfileDigits + 1>;

ProfileRow profile_row(const ScoringProfiles& profiles, int index) {
  ProfileRow row{};
  for (int k = 1; k <= kProfileDigits; ++k) row[static_cast<std::size_t>(k)] = static_cast<int>(digit_at(profiles, k, index));
  return row;
}

}  // namespace

ListReasons list_reasons(const ScoringProfiles& profiles, const Ratings& ratings, std::span<const int> professions) {
  ListReasons list;
  list.professions.assign(professions.begin(), professions.end());
  list.points.assign(professions.size(), {});
  list.scores.assign(professions.size(), 0);
  const bool whole = whole_answers(ratings);
  std::array<int, kAptitudeQuestions + 1> answers{};
  if (whole) {
    for (int q = 1; q <= kAptitudeQuestions; ++q) answers[static_cast<std::size_t>(q)] = static_cast<int>(ratings[static_cast<std::size_t>(q)]);
  }
  for (std::size_t p = 0; p < professions.size(); ++p) {
    const int index = professions[p];
    if (!passes(profiles, index)) continue;
    auto& points = list.points[p];
    if (whole) {
      const ProfileRow digits = profile_row(profiles, index);
      std::array<int, kAptitudeQuestions + 1> sums{};
      for (const Rule& rule : kRules)
        sums[rule.answer] += rule.weight * kPointsPerWeight[static_cast<std::size_t>(answers[rule.answer])]
                                                           [static_cast<std::size_t>(digits[rule.position])];
      for (int q = 1; q <= kAptitudeQuestions; ++q) points[static_cast<std::size_t>(q)] = sums[static_cast<std::size_t>(q)];
      list.scores[p] = std::accumulate(points.begin() + 1, points.end(), 0.0);
      continue;
    }
    for (const Rule& rule : kRules) {
      if (rule.answer < 1 || rule.answer > kAptitudeQuestions) continue;
      points[rule.answer] += rule_points(digit_at(profiles, rule.position, index), ratings[rule.answer],
                                         static_cast<float>(rule.weight));
    }
    list.scores[p] = std::accumulate(points.begin() + 1, points.end(), 0.0);
  }
  if (professions.empty()) return list;
  const auto n = static_cast<double>(professions.size());
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    double sum = 0;
    for (const auto& points : list.points) sum += points[static_cast<std::size_t>(q)];
    list.mean[static_cast<std::size_t>(q)] = sum / n;
  }
  list.mean_score = std::accumulate(list.scores.begin(), list.scores.end(), 0.0) / n;
  return list;
}

PlaceReasons strongest_reasons(const ListReasons& list, std::size_t p, int most_for, int most_against) {
  PlaceReasons out;
  if (p >= list.points.size()) return out;
  std::vector<QuestionValue> values;
  for (int q = 1; q <= kAptitudeQuestions; ++q) values.push_back({q, list.value(p, q)});
  auto take = [&](auto better, bool positive, int how_many, std::vector<QuestionValue>& side) {
    std::vector<QuestionValue> sorted = values;
    std::stable_sort(sorted.begin(), sorted.end(), better);  // stable: the lower question first among equals
    for (const QuestionValue& v : sorted) {
      if (static_cast<int>(side.size()) >= how_many || !(positive ? v.value > 0 : v.value < 0)) break;
      side.push_back(v);
    }
  };
  take([](const QuestionValue& a, const QuestionValue& b) { return a.value > b.value; }, true, most_for, out.most_for);
  take([](const QuestionValue& a, const QuestionValue& b) { return a.value < b.value; }, false, most_against,
       out.most_against);
  return out;
}

std::vector<int> expected_digits(const ScoringProfiles& profiles, int index, int question) {
  std::vector<int> digits;
  if (question < 1 || question > kAptitudeQuestions || index < 1 || static_cast<std::size_t>(index) > profiles.count)
    return digits;
  for (const Rule& rule : rules_by_question()[static_cast<std::size_t>(question)]) {
    const int d = static_cast<int>(digit_at(profiles, rule.position, index));
    if (std::find(digits.begin(), digits.end(), d) == digits.end()) digits.push_back(d);
  }
  std::sort(digits.begin(), digits.end());
  return digits;
}

namespace {

// The moves that gain, from one pass over the rules with whole answers:
// per question the lead at the answer one below, at it and one above.
std::vector<AnswerMove> whole_moves(const ScoringProfiles& profiles, const Ratings& ratings, int upper, int lower,
                                    double& gap) {
  const ProfileRow none{};
  const ProfileRow up = passes(profiles, upper) ? profile_row(profiles, upper) : none;
  const ProfileRow low = passes(profiles, lower) ? profile_row(profiles, lower) : none;
  const bool up_scores = passes(profiles, upper);
  const bool low_scores = passes(profiles, lower);
  std::array<std::array<int, 3>, kAptitudeQuestions + 1> lead{};
  for (const Rule& rule : kRules) {
    const int a = static_cast<int>(ratings[rule.answer]);
    for (int step = -1; step <= 1; ++step) {
      const int v = a + step;
      if (v < 0 || v > 9) continue;
      const auto& row = kPointsPerWeight[static_cast<std::size_t>(v)];
      const int points = (up_scores ? row[static_cast<std::size_t>(up[rule.position])] : 0) -
                         (low_scores ? row[static_cast<std::size_t>(low[rule.position])] : 0);
      lead[rule.answer][static_cast<std::size_t>(step + 1)] += rule.weight * points;
    }
  }
  std::vector<AnswerMove> moves;
  gap = 0;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const auto& l = lead[static_cast<std::size_t>(q)];
    const int a = static_cast<int>(ratings[static_cast<std::size_t>(q)]);
    gap += l[1];
    AnswerMove best{q, 0, 0};
    // One above first, as the general path tries it.
    if (a + 1 <= 9 && l[1] - l[2] > best.gain) best = {q, a + 1, static_cast<double>(l[1] - l[2])};
    if (a - 1 >= 0 && l[1] - l[0] > best.gain) best = {q, a - 1, static_cast<double>(l[1] - l[0])};
    if (best.gain > 0) moves.push_back(best);
  }
  return moves;
}

}  // namespace

Firmness firmness(const ScoringProfiles& profiles, const Ratings& ratings, int upper, int lower) {
  if (whole_answers(ratings)) {
    double gap = 0;
    std::vector<AnswerMove> moves = whole_moves(profiles, ratings, upper, lower, gap);
    return fewest_moves(std::move(moves), gap);
  }
  const bool upper_scores = passes(profiles, upper);
  const bool lower_scores = passes(profiles, lower);
  // The upper profession's lead in the points of one question for an answer.
  auto lead = [&](int q, float answer) {
    return (upper_scores ? question_points(profiles, upper, q, answer) : 0.0) -
           (lower_scores ? question_points(profiles, lower, q, answer) : 0.0);
  };
  double gap = 0;
  std::vector<AnswerMove> moves;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float answer = ratings[static_cast<std::size_t>(q)];
    const double now = lead(q, answer);
    gap += now;
    AnswerMove best{q, 0, 0};
    for (const float to : {answer + 1, answer - 1}) {
      if (!(to >= 0 && to <= 9)) continue;
      const double gain = now - lead(q, to);
      if (gain > best.gain) best = {q, static_cast<int>(to), gain};
    }
    if (best.gain > 0) moves.push_back(best);
  }
  return fewest_moves(std::move(moves), gap);
}

namespace {

Firmness fewest_moves(std::vector<AnswerMove> moves, double gap) {
  Firmness out;
  if (gap <= 0) {
    out.answers = 0;
    return out;
  }
  std::stable_sort(moves.begin(), moves.end(), [](const AnswerMove& a, const AnswerMove& b) { return a.gain > b.gain; });
  double closed = 0;
  for (const AnswerMove& m : moves) {
    out.moves.push_back(m);
    closed += m.gain;
    if (closed >= gap) {
      out.answers = static_cast<int>(out.moves.size());
      return out;
    }
  }
  out.moves.clear();  // not even every move together levels them
  return out;
}

}  // namespace

std::vector<AnswerSign> answer_signs(const Ratings& ratings, std::span<const float> list_scores) {
  const ReasonThresholds& t = kReasonThresholds;
  // The question whose answer is the school level (the one scored against
  // profile digit 26): the rapid panel does not ask it as the others.
  int school_question = 0;
  for (const Rule& rule : kRules) {
    if (rule.position == kSchoolDigit) school_question = rule.answer;
  }
  std::array<int, 10> counts{};
  int counted = 0;
  bool rapid = true;
  int longest = 0;
  int longest_value = 0;
  int longest_end = 0;
  int run = 0;
  float previous = -1;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float a = ratings[static_cast<std::size_t>(q)];
    run = a == previous ? run + 1 : 1;
    previous = a;
    if (run > longest) {
      longest = run;
      longest_value = static_cast<int>(a);
      longest_end = q;
    }
    if (!(a >= 0 && a <= 9)) continue;
    ++counts[static_cast<std::size_t>(a)];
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
    signs.push_back({"analise_rapida", "análise rápida: só as respostas 0, 5 e 9 (não, talvez, sim), que distinguem "
                                       "as profissões menos que a análise detalhada"});
  } else {
    const int extremes = counts[0] + counts[9];
    if (extremes >= t.extreme_share * total)
      signs.push_back({"extremos", std::to_string(extremes) + " das " + std::to_string(total) +
                                       " respostas são 0 ou 9: só os extremos da escala, sem meio-termo"});
  }
  if (list_scores.size() >= static_cast<std::size_t>(t.flat_places)) {
    const float divisor = success_divisor(list_scores.front());
    const float first = success_percentage(1, list_scores.front(), divisor);
    const float last = success_percentage(t.flat_places, list_scores[static_cast<std::size_t>(t.flat_places - 1)], divisor);
    if (first - last < t.flat_spread)
      signs.push_back({"perfil_plano", "as " + std::to_string(t.flat_places) + " primeiras profissões ficam a menos de " +
                                           std::to_string(static_cast<int>(t.flat_spread)) +
                                           " pontos de sucesso uma da outra: as respostas pouco as distinguem"});
  }
  return signs;
}
