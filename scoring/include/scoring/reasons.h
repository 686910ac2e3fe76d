#pragma once

// Why a test ranks its professions as it does, free of any screen: what
// each question gives a profession above or below the mean of the listed
// professions, how many answers one step away would swap two places, and
// the signs in the answers worth talking over with the student.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/slots.h"
#include "scoring/scoring.h"

namespace voctest::scoring {

// The figures that decide what the reasons and the signs say, in one place.
struct ReasonThresholds {
  int most_for;              // reasons "a favor" per place
  int most_against;          // reasons "contra" per place
  int explained_places;      // the first places that are explained
  int fragile_answers;       // a place that this many moved answers can swap is fragile
  double same_answer_share;  // respostas_iguais: share of the answers holding one value
  int long_run;              // sequencia_longa: this many equal answers in a row
  double extreme_share;      // extremos: share of the answers that are 0 or 9
  int flat_places;           // perfil_plano: the places compared ...
  double flat_spread;        // ... and the most success points between the first and the last of them
};

inline constexpr ReasonThresholds kReasonThresholds{
    // Three for and two against: what a counsellor can talk over in one
    // sitting, and the list the reports have always shown.
    .most_for = 3,
    .most_against = 2,
    // The five places the reports explain one by one.
    .explained_places = 5,
    // One or two answers one step away are well within how a student
    // answers the same question on another day: such an order is no finding.
    .fragile_answers = 2,
    // With ten levels a genuine test rarely gives one value to even a third
    // of its questions; three in five is past any habit of answering.
    .same_answer_share = 0.6,
    // Neighbouring questions ask of unrelated things; twenty equal answers
    // in a row (one ninth of the test) is a key held down or a page skipped.
    .long_run = 20,
    // Only the ends of the scale in nine answers out of ten leave the
    // scoring, which weighs distances, little to tell apart.
    .extreme_share = 0.9,
    // The twenty the list shows first. Equal scores still fall by some
    // 5.4 points from place 1 to place 20 at the usual divisor (the place
    // enters the percentage); within 7 points the scores themselves
    // differ by about 3 %, which no answer pattern of interest gives.
    .flat_places = 20,
    .flat_spread = 7.0,
};

// The points that the rules reading each question (1..180) give each
// profession of a list, and their mean over the list.
struct ListReasons {
  std::vector<int> professions;  // catalogue indices, in list order
  // points[p][q]: what the rules reading answer q give professions[p]
  std::vector<base::Slots<double, base::kAptitudeQuestions>> points;
  base::Slots<double, base::kAptitudeQuestions> mean;  // over the list
  std::vector<double> scores;                          // each profession's sum over the questions
  double mean_score = 0;
  // at_ideal[p][q]: answer q is one of professions[p]'s ideal answers (for
  // the ideal_rows asked for); a list built by hand may leave it empty (then
  // none is).
  std::vector<base::Slots<bool, base::kAptitudeQuestions>> at_ideal;

  bool answer_at_ideal(std::size_t p, int q) const { return p < at_ideal.size() && at_ideal[p][q]; }

  // The reason value of question q for the profession at place p (0-based).
  double value(std::size_t p, int q) const { return points[p][q] - mean[q]; }
  double above_mean(std::size_t p) const { return scores[p] - mean_score; }
};

// `profiles` with the gates of the list's mode: a profession they close
// gets nothing from any rule.
// `at_ideal` is filled for the first `ideal_rows` professions (a reader
// that explains only the first places needs no more).
ListReasons list_reasons(const ScoringProfiles& profiles, const Ratings& ratings, std::span<const int> professions,
                         std::size_t ideal_rows = std::numeric_limits<std::size_t>::max());

struct QuestionValue {
  int question = 0;  // 1..180
  double value = 0;  // points above (positive) or below the list's mean
};

struct PlaceReasons {
  std::vector<QuestionValue> most_for;      // largest positive values, highest first
  std::vector<QuestionValue> most_against;  // most negative values, lowest first
};

// The strongest reasons of the profession at place p (0-based) of the
// list; among equal values the lower question comes first, and a side holds
// fewer where fewer questions have a value of its sign. An answer at the
// profession's ideal is never against it, whatever the others got for it.
PlaceReasons strongest_reasons(const ListReasons& list, std::size_t p, int most_for = kReasonThresholds.most_for,
                               int most_against = kReasonThresholds.most_against);

// The profile digits (as a rule reads them) that the rules reading
// question q compare its answer with for the profession, without repeats,
// lowest first.
std::vector<int> expected_digits(const ScoringProfiles& profiles, int index, int question);

// The answers a question admits: 1-3 for the school level's
// (content::kSchoolLevelQuestion), 0-9 for the others (in the rapid
// analysis too, where the student gives only 0, 5 or 9).
struct AnswerRange {
  int lowest = 0;
  int highest = 9;
};
AnswerRange admitted_answers(int question);

// The answers among those the question admits that give the profession the
// most points on question q by the rules reading it, lowest first: its
// ideal answers. A profession's own digits decide, whatever the gates.
std::vector<int> ideal_answers(const ScoringProfiles& profiles, int index, int question);

// One answer moved by one step.
struct AnswerMove {
  int question = 0;
  int from = 0;     // the answer given
  int answer = 0;   // the new answer
  double gain = 0;  // the points it takes off the upper profession's lead
};

// Whether firmness may move the answer to a question: an opinion. The
// school level's answer is a fact, and it sets a gate, so it never moves;
// the sex and the study grade (from the yes/no answers) stand outside the
// 180 answers and never move either.
bool movable_answer(int question);

// How firm a place is: the fewest opinions (movable_answer), each moved by
// one step within 0-9, after which a rescoring of the two professions (the
// gates, the exclusion filters and the tie rule, where the lower index keeps
// the place) puts the lower profession ahead of the upper one. Up to
// kReasonThresholds.fragile_answers the count is exact: every single move
// and every pair is weighed before a larger set is said. Above it, each
// question's best move is taken largest gain first until the rescoring
// confirms them; a move that makes a filter clear the lower profession is
// left out. Every set said is confirmed by rescoring the two.
struct Firmness {
  std::optional<int> ahead;       // nothing when no set of moves puts it ahead
  std::optional<int> tie;         // where only a tie is reached: the moves that reach it
  std::vector<AnswerMove> moves;  // the `ahead` answers to move, or the `tie` ones
};
// `gates` are the list's (the Will mode's study grade 9 where it is that
// mode's), `study_grade` the student's own, which the filters read.
Firmness firmness(const ScoringProfiles& profiles, std::span<const std::string> entries, const Ratings& ratings,
                  const ScoringGates& gates, float study_grade, int upper, int lower);

// Whether the place the firmness describes can be swapped by so few
// answers that the order is no finding.
inline bool fragile(const std::optional<int>& answers) {
  return answers && *answers <= kReasonThresholds.fragile_answers;
}

// A sign in the answers, to talk about with the student: never a verdict.
struct AnswerSign {
  std::string_view code;  // for a program: respostas_iguais, sequencia_longa, extremos, perfil_plano, analise_rapida
  std::string text;       // for the counsellor, in Portuguese
};

// The signs of the 180 answers and of the list's scores (best first).
std::vector<AnswerSign> answer_signs(const Ratings& ratings, std::span<const float> list_scores);

}  // namespace voctest::scoring
