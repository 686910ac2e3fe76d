#pragma once

// The education level that a catalogue index fixes: indices up to 110 are
// of higher education, then secondary, primary and general ones.

#include <array>
#include <string_view>

namespace voctest::content {

struct EducationLevel {
  int last_index;          // the level's professions end here
  int number;              // 1 Sup .. 4 Ger
  std::string_view text;   // as the result list shows it
  std::string_view words;  // for a person reading the counsellor's reports
  int colour;              // of the level in the result list
};

inline constexpr std::array<EducationLevel, 4> kEducationLevels{{
    {110, 1, "Sup", "Superior", 14},
    {150, 2, "Sec", "Secundário", 9},
    {180, 3, "Pri", "Primário", 0},
    {300, 4, "Ger", "Geral", 11},
}};

// The level of a catalogue index (an index past the table counts as general).
inline const EducationLevel& education_level(int index) {
  for (const EducationLevel& level : kEducationLevels) {
    if (index <= level.last_index) return level;
  }
  return kEducationLevels.back();
}

inline std::string_view education_level_words(int index) { return education_level(index).words; }

}  // namespace voctest::content
