/*
 * Pins the catalogue that build_catalogue writes into the entries of a StateArrays. An entry is
 * 102 characters: a name padded to 17, a '+' and a profile of 84 digits. Tests compare the built
 * entries with a list of occupied ranges kept here, so a profession that moves, vanishes or
 * appears must be changed in both places. Vacant indices, the placeholders after the last
 * profession and arrays of a smaller size are covered too.
 */
#include "content/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/state_record.h"

using namespace voctest::base;
using namespace voctest::content;

namespace {

struct Range {
  int first, last;
};

// Where the professions stand; every other index of 1..215 is vacant.
const std::vector<Range> kProfessionRanges = {{1, 20},   {26, 45},   {51, 62},   {64, 65},   {71, 87},
                                              {91, 103}, {111, 125}, {127, 144}, {151, 173}, {181, 215}};

// Both ends of a range count, so 62 and 64 hold professions and 63 between them does not.
bool holds_profession(int index) {
  for (const Range& r : kProfessionRanges) {
    if (index >= r.first && index <= r.last) return true;
  }
  return false;
}

const std::string kPlaceholder = "teste------------+" + std::string(84, '0');

// The state is constructed before the constructor's body fills it, and each test gets a fresh one.
class Catalogue : public ::testing::Test {
 protected:
  Catalogue() { build_catalogue(state); }
  const std::string& entry(int i) const { return state.entry[static_cast<size_t>(i)]; }
  StateArrays state{kLauncherEntries};
};

TEST_F(Catalogue, ProfessionsAreWellFormedAndDistinct) {
  std::set<std::string> profiles;
  int professions = 0;
  for (int i = 1; i <= kProfessions; ++i) {
    if (!holds_profession(i)) continue;
    ++professions;
    const std::string& e = entry(i);
    ASSERT_EQ(e.size(), 102u) << i;
    EXPECT_EQ(e[17], '+') << i;
    EXPECT_EQ(e.find_first_not_of("0123456789", 18), std::string::npos) << i;
    EXPECT_EQ(e.find('\0'), std::string::npos) << i;
    // insert reports false in second when the same 84 digits were already seen under another
    // index.
    EXPECT_TRUE(profiles.insert(e.substr(18)).second) << "profile of " << i << " repeats another";
  }
  EXPECT_EQ(professions, 175);
  EXPECT_EQ(catalogue_rows().size(), 175u);
}

TEST_F(Catalogue, VacantIndicesKeepWhatTheyHeld) {
  StateArrays marked(kLauncherEntries);
  // Index 63 is vacant; marking it before the build shows that the build skips it and does not
  // clear it.
  marked.entry[63] = std::string(102, 'x');
  build_catalogue(marked);
  EXPECT_EQ(marked.entry[63], std::string(102, 'x'));

  int vacant = 0;
  for (int i = 1; i <= kProfessions; ++i) {
    if (holds_profession(i)) continue;
    ++vacant;
    EXPECT_EQ(entry(i), std::string(102, '\0')) << i;
  }
  EXPECT_EQ(vacant, 40);
  EXPECT_EQ(entry(0), std::string(102, '\0'));
}

TEST_F(Catalogue, IndicesBeyondTheProfessionsHoldThePlaceholder) {
  for (int i = kProfessions + 1; i <= kLauncherEntries; ++i) EXPECT_EQ(entry(i), kPlaceholder) << i;
  EXPECT_EQ(entry(215),
            "Entregad/Motoq---+000000000001337171119001010000"
            "000000095090299000790759303011535100000000000000900001");
}

TEST_F(Catalogue, GateDigits) {
  struct Case {
    int index, character;
    char digit;
  };
  for (const Case& c : std::vector<Case>{{1, 44, '3'}, {1, 45, '8'}, {1, 82, '3'}, {151, 82, '1'}, {119, 82, '2'}}) {
    // Characters count from 1, hence the - 1. Character 44 is digit 26 of the profile, as the name
    // and '+' take the first 18.
    EXPECT_EQ(entry(c.index)[static_cast<size_t>(c.character - 1)], c.digit) << c.index << ":" << c.character;
  }
  EXPECT_EQ(entry(1).substr(0, 17), "Eng.Civil--------");
}

TEST_F(Catalogue, NamesAreCodePage850) {
  struct Case {
    int index;
    std::string name;
  };
  // Literals are split where a letter from a to f follows an escape, because \x takes in every hex
  // digit after it: "\x87" and "ao" joined would read as \x87a.
  const std::vector<Case> cases = {
      {2, "Eng.El\x82trico-----"},
      {6,
       "Eng.Computa\x87"
       "ao---"},
      {13, "Eng.T\x88xtil-------"},
      {44, "\xE0ptica-----------"},
      {65,
       "Rela\x87\xE4"
       "es P\xA3"
       "blicas"},
      {170, "Torneiro Mec\x83nico"},
      {51, "Administra\x87\xC6o----"},
      {16, "F\xA1sica-----------"},
      {127, "Fot\xA2grafo/Filmag-"},
      {3, "Eng.Eletr\x93nico---"},
      {15, "Matem\xA0tica-------"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry(c.index).substr(0, 17), c.name) << c.index;
}

}  // namespace

namespace {

// The questionnaire's and the evaluation's arrays stop at 215.
TEST(CatalogueInSmallerArrays, FillsTheIndicesThereAre) {
  StateArrays launcher(kLauncherEntries);
  build_catalogue(launcher);
  // These arrays end at kProfessions, so the build must stop there and not go on to the
  // placeholders, yet give the same entries as in the larger arrays.
  StateArrays evaluation(kProfessions);
  build_catalogue(evaluation);
  for (int i = 1; i <= kProfessions; ++i)
    EXPECT_EQ(evaluation.entry[static_cast<size_t>(i)], launcher.entry[static_cast<size_t>(i)]) << i;
}

}  // namespace
