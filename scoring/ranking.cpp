/*
 * Orders scores into places and turns each place into the text of a list row. The functions keep
 * no state: a caller ranks first, takes the divisor from the top score, then passes it with each
 * place, index and score to result_values or result_row_text.
 */
#include "scoring/ranking.h"

#include <algorithm>

#include "base/number_format.h"
#include "content/catalogue.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

std::vector<int> rank_scores(std::span<const float> scores) {
  // The list that picking the highest remaining score again and again
  // (the lower index among equals, stopping at the first that is not
  // positive) gives, sorted at once.
  std::vector<int> places;
  for (std::size_t j = 1; j < scores.size(); ++j) {
    // NaN fails this test too, and the sort relies on that: with one in the list its comparison
    // would not be a valid ordering.
    if (scores[j] > 0) places.push_back(static_cast<int>(j));
  }
  std::sort(places.begin(), places.end(), [&](int a, int b) {
    const float sa = scores[a];
    const float sb = scores[b];
    return sa > sb || (sa == sb && a < b);
  });
  return places;
}

int list_length(std::size_t ranked, bool best_only) {
  const int listed = std::min(kMostRanked, static_cast<int>(ranked));
  return best_only ? std::min(kBestShown, listed) : listed;
}

// Both limits are exclusive: exactly 30000 still divides by 500.
float success_divisor(float top_score) {
  if (top_score > 40000) return 900;
  if (top_score > 30000) return 700;
  return 500;
}

// Each place further down takes 1/175 off the factor: place 1 with 30000 points and divisor 500
// gives (174/175 + 0.12) * 60, about 66.9.
float success_percentage(int place, float score, float divisor) {
  const float k = static_cast<float>(place);
  return ((175.0f - k) / 175.0f + 0.12f) * score / divisor;
}

std::array<std::string, 6> result_values(int place, int index, float score, float divisor, std::string_view entry) {
  return {format_number(static_cast<float>(place), "###"),
          format_number(static_cast<float>(index), "###"),
          format_number(score, "#####"),
          format_number(success_percentage(place, score, divisor), "##.##"),
          std::string(education_level(index).text),
          std::string(listed_name(entry))};
}

std::string result_row_text(int place, int index, float score, float divisor, std::string_view entry) {
  const std::array<std::string, 6> values = result_values(place, index, score, divisor, entry);
  std::string row;
  std::size_t column = 1;  // of the next character, counted in CP850 bytes
  for (std::size_t c = 0; c < kResultColumns.size(); ++c) {
    const ResultColumn& col = kResultColumns[c];
    const std::size_t tab = static_cast<std::size_t>(col.tab);
    if (column < tab) row.append(tab - column, ' ');
    row += kResultBar;
    row += col.screen_label;
    row += values[c];
    // Text already past the tab got no blanks and pushed the bar right; max keeps the count true
    // either way.
    column = std::max(column, tab) + 1 + col.screen_label.size() + values[c].size();
  }
  row += kResultBar;
  return row;
}

}  // namespace voctest::scoring
