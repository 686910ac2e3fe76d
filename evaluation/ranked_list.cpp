#include "evaluation/ranked_list.h"

#include <algorithm>

#include "evaluation/evaluation_state.h"

namespace voctest::evaluation {

using namespace base;
using namespace scoring;

RankedList list_results(EvaluationState& state) {
  StateArrays& a = state.arrays;
  RankedList list = rank_test(a.entry, a.rating, state.study_grade, a.score);
  std::copy(list.listed.begin() + 1, list.listed.end(), a.score.begin() + 1);
  std::fill(a.ranking.begin() + 1, a.ranking.end(), 0.0f);
  for (std::size_t k = 0; k < list.places.size(); ++k) a.ranking[k + 1] = static_cast<float>(list.places[k]);
  return list;
}

}  // namespace voctest::evaluation
