#pragma once

// The ranked list of a scored test, free of any screen: the order with its
// ties, the limits of the lists, the success percentage, the education
// level, and the columns of one list row, shared by the results screen,
// the printed report and the counsellor's tool.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/education_levels.h"

namespace voctest::scoring {

inline constexpr int kMostRanked = 50;  // the list under T
inline constexpr int kBestShown = 20;   // the list under V

// Every index of `scores` (0 unused) with a positive score, highest first,
// ties to the lower index. A NaN never wins a comparison, so a damaged
// score stays out.
std::vector<int> rank_scores(std::span<const float> scores);

// How many places the list holds under T (`best_only` false) or V.
int list_length(std::size_t ranked, bool best_only);

// 500, or 700 above a top score of 30000, or 900 above 40000.
float success_divisor(float top_score);

// The success percentage of the profession in place k with score s.
float success_percentage(int place, float score, float divisor);

// One row of the result list, column by column, in CP850: before a column
// the colour (foreground) is set where `colour` says so, then a tab to its
// column, the bar "│", the colour after the bar where `level_colour` says
// so, the label and the value. The row ends with the bar after the last.
struct ResultColumn {
  int tab;
  bool set_colour;  // before the tab, to `colour`
  int colour;
  bool level_colour;  // after the bar, to the colour of the level
  std::string_view screen_label;
  std::string_view printed_label;  // the printed report has "Ptos=" without the blank
};

inline constexpr std::array<ResultColumn, 6> kResultColumns{{
    {2, false, 0, false, "", ""},  // the place, in the row's colours
    {7, true, 5, false, "Ind=", "Ind="},
    {16, true, 10, false, "Ptos= ", "Ptos="},
    {28, true, 4, false, "Suces(%): ", "Suces(%): "},
    {45, false, 0, true, "Niv: ", "Niv: "},
    {55, true, 1, false, "Prof: ", "Prof: "},
}};
inline constexpr std::string_view kResultBar = "\xB3";  // │ in CP850

// The values of the columns of place k (profession i with score s):
// "###", "###", "#####", "##.##", the level, the name (the first 17
// characters of the entry).
std::array<std::string, 6> result_values(int place, int index, float score, float divisor, std::string_view entry);

// The row as plain text with the columns at their tabs (CP850, the
// screen's labels), without the colours and the trailing blanks.
std::string result_row_text(int place, int index, float score, float divisor, std::string_view entry);

}  // namespace voctest::scoring
