#pragma once

// The exclusion filters: the professions that single answers rule out, the
// index whose name marks a vacant place, and the professions that a high
// study grade rules out.

#include <array>
#include <cstdint>

namespace voctest::content {

struct IndexRange {
  std::uint8_t first;
  std::uint8_t last;  // inclusive
};

// A filter fires when its rating, or either of its two ratings, is below 4.
// A second slot of 0 means the filter has one rating; ranges end at the
// first empty one.
struct AnswerFilter {
  std::uint8_t slot;
  std::uint8_t other_slot;
  std::array<IndexRange, 12> ranges;
};

// clang-format off
inline constexpr std::array<AnswerFilter, 23> kAnswerFilters = {{
    {1, 0, {{{1, 16}, {53, 54}, {97, 97}, {102, 102}, {118, 118}}}},
    {8, 0, {{{1, 19}, {102, 102}, {127, 127}}}},
    {16, 0, {{{26, 45}, {80, 80}, {87, 87}, {103, 103}, {113, 113}, {133, 133}, {137, 137}, {139, 139}}}},
    {12, 0, {{{7, 9}, {17, 17}, {19, 19}, {26, 26}, {28, 28}, {87, 87}, {102, 103}, {137, 137}}}},
    {24, 0, {{{57, 57}, {61, 62}, {64, 64}, {72, 72}, {78, 80}}}},
    {28, 0, {{{55, 72}, {79, 79}, {82, 83}, {85, 86}, {91, 92}, {115, 115}, {117, 117}, {119, 119}, {122, 123}, {134, 134}, {143, 143}, {212, 212}}}},
    {32, 40, {{{71, 71}, {73, 74}, {81, 81}, {85, 86}, {115, 115}, {125, 125}, {132, 132}, {138, 138}, {140, 140}}}},
    {44, 92, {{{38, 38}, {41, 42}, {45, 45}, {82, 82}, {207, 207}}}},
    {73, 0, {{{26, 32}, {133, 133}}}},
    {89, 0, {{{57, 57}, {95, 95}, {101, 101}, {214, 214}}}},
    {104, 0, {{{115, 115}, {132, 132}, {194, 194}}}},
    {147, 0, {{{1, 1}, {74, 74}, {151, 152}, {210, 210}}}},
    {148, 0, {{{2, 3}, {5, 5}, {10, 10}, {16, 16}, {84, 84}, {102, 102}, {112, 114}, {120, 121}, {124, 124}, {168, 168}}}},
    {149, 0, {{{4, 5}, {112, 112}, {157, 157}, {165, 165}, {169, 169}, {215, 215}}}},
    {150, 0, {{{5, 5}, {10, 11}, {16, 16}, {18, 18}, {124, 124}, {128, 128}}}},
    {151, 0, {{{12, 12}, {173, 173}}}},
    {155, 0, {{{55, 55}, {57, 57}, {72, 72}, {86, 86}, {91, 93}, {95, 95}, {101, 101}, {206, 206}, {213, 214}}}},
    {115, 0, {{{52, 52}, {99, 99}, {182, 183}, {185, 185}, {187, 189}, {193, 193}, {196, 198}, {200, 200}, {203, 203}, {208, 208}, {211, 211}}}},
    {51, 0, {{{19, 19}, {33, 36}, {39, 39}, {43, 43}, {80, 80}, {162, 162}, {190, 191}}}},
    {69, 0, {{{16, 17}, {27, 27}, {41, 41}, {58, 60}, {62, 62}, {64, 64}, {75, 75}, {79, 79}}}},
    {100, 0, {{{73, 73}, {75, 75}, {82, 83}, {86, 86}, {122, 123}, {127, 127}, {138, 138}, {192, 192}, {194, 195}, {205, 205}, {209, 209}}}},
    {169, 0, {{{26, 45}}}},
    {178, 180, {{{3, 3}, {5, 6}, {10, 10}, {16, 17}, {26, 28}, {34, 34}, {102, 103}, {127, 127}}}},
}};
// clang-format on

// A filter fires on an answer below this.
inline constexpr float kFiringBelow = 4;

inline constexpr int kVacantIndex = 110;
// A study grade above 6 rules out the professions 151-187.
inline constexpr float kHighStudyGrade = 6;
inline constexpr int kHighGradeFirst = 151;
inline constexpr int kHighGradeLast = 187;

}  // namespace voctest::content
