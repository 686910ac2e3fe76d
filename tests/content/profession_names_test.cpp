#include "content/profession_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "content/catalogue.h"

using namespace voctest::content;

namespace {

std::string label_of(const CatalogueRow& row) { return std::string(row.head.substr(0, row.head.find('+'))); }

// One plain name for every profession of the catalogue, and none besides.
TEST(ProfessionNames, OneForEachProfessionOfTheCatalogue) {
  ASSERT_EQ(profession_names().size(), 175u);
  ASSERT_EQ(catalogue_rows().size(), profession_names().size());
  for (std::size_t k = 0; k < catalogue_rows().size(); ++k)
    EXPECT_EQ(profession_names()[k].index, catalogue_rows()[k].index) << label_of(catalogue_rows()[k]);
}

// A screen reader reads them as words: no padding, no abbreviations, no
// label pieces run together with "/".
TEST(ProfessionNames, AreWordsAReaderSays) {
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < profession_names().size(); ++k) {
    const ProfessionName& n = profession_names()[k];
    SCOPED_TRACE(std::to_string(n.index) + " " + label_of(catalogue_rows()[k]));
    EXPECT_FALSE(n.name.empty());
    EXPECT_EQ(n.name.find("--"), std::string_view::npos);
    EXPECT_EQ(n.name.find_first_of("/.:()+"), std::string_view::npos);
    EXPECT_NE(n.name.front(), ' ');
    EXPECT_NE(n.name.back(), ' ');
    EXPECT_EQ(n.name.find("  "), std::string_view::npos);
    EXPECT_TRUE(seen.insert(n.name).second) << "the same name twice: " << n.name;
  }
}

TEST(ProfessionNames, ByIndex) {
  struct Case {
    int index;
    std::string_view name;
  };
  const std::vector<Case> cases = {
      {20, "Processamento de dados, análise de sistemas e ciência da computação"},
      {71, "Publicidade e propaganda"},
      {91, "Juiz ou juíza"},
      {155, "Plantador na roça"},
      {159, "Operário de indústria"},
      {194, "Modelo e manequim"},
      {1, "Engenharia civil"},
      {215, "Entregador e motoqueiro"},
      {21, ""},  // vacant
      {0, ""},
      {216, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_profession_name(c.index), c.name) << c.index;
}

}  // namespace
