#pragma once

// How easy a Portuguese text is to read: the Flesch reading ease as adapted
// to Portuguese, 248.835 - 1.015 x words per sentence - 84.6 x syllables
// per word. 50 or more reads as plain prose for a reader with a few years
// of school; under 25 as a specialist's.

#include <string_view>

namespace voctest::reports {

// The syllables of one Portuguese word in UTF-8, as its vowel groups say
// them: a falling diphthong (pai, mãe, pão) is one, a hiatus (sa-ú-de,
// ra-i-nha, ju-iz) two, the u of que, qui, gue, gui is silent and that of
// qua, gua a glide; a word without a vowel has one.
int syllables(std::string_view word);

struct ProseCounts {
  int sentences = 0;  // ended by . ! ? or … , or by the end of the text
  int words = 0;      // runs of letters (with a hyphen or an apostrophe between them)
  int syllables = 0;
};

ProseCounts prose_counts(std::string_view text);

// The reading ease of the text; 0 words read as 0.
double reading_ease(std::string_view text);
double reading_ease(const ProseCounts& counts);

}  // namespace voctest::reports
