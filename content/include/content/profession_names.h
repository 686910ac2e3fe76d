#pragma once

// The professions by the names a family uses: what everything written for
// people outside the program (the letter, the panel, the accessible form,
// the counsellor's reports and exports) calls them. The programs' screens
// keep the catalogue's own labels ("Proc.D/An.Sist/CC"), which stand beside
// these where a counsellor compares with a screen.

#include <span>
#include <string_view>

namespace voctest::content {

struct ProfessionName {
  int index;              // catalogue index
  std::string_view name;  // UTF-8, in full words: no abbreviations, no padding
};

// One name for each of the 175 professions, in index order.
std::span<const ProfessionName> profession_names();

// The plain name of a catalogue index; empty where the index holds no
// profession.
std::string_view plain_profession_name(int index);

}  // namespace voctest::content
