// The network's views: each group against the one above it, across the
// years, from the summary tables, with small cells and the cells that would
// give them away hidden.

#include "network/views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/roles.h"
#include "tests/network/network_fixture.h"

using namespace voctest::network;

namespace {

Scope at(std::string dre, std::string school = "", std::string group = "", int sex = 0, std::string grade = "",
         int year = 0) {
  Scope s;
  s.year = year;
  s.dre = std::move(dre);
  s.school = std::move(school);
  s.group = std::move(group);
  s.grade = std::move(grade);
  s.sex = sex;
  return s;
}

class Views : public NetworkDatabase {
 protected:
  void SetUp() override {
    prepare();
    const std::string a = school("35000001", "Leste 1"), b = school("35000002", "Leste 1"),
                      c = school("35000003", "Norte");
    std::vector<NetworkTest> now, before;
    for (int n = 0; n < 40; ++n) {
      NetworkTest t = made_up_test("35000001", n);
      t.group = n < 24 ? "9A" : "9B";
      if (n % 4 == 0) t.ranked[0].level = 2;
      now.push_back(t);
      // The year before: the same students, ten with another first five.
      NetworkTest earlier = made_up_test("35000001", n, 2025);
      if (n % 4 == 0) earlier.ranked[1].index = 5;
      before.push_back(earlier);
    }
    send_batch(*connect(a), before);
    send_batch(*connect(a), now);
    std::vector<NetworkTest> second;
    for (int n = 100; n < 130; ++n) {
      NetworkTest t = made_up_test("35000002", n);
      if (n < 103) t.ranked[0].level = 3;
      second.push_back(t);
    }
    send_batch(*connect(b), second);
    std::vector<NetworkTest> third;
    for (int n = 200; n < 212; ++n) third.push_back(made_up_test("35000003", n));
    send_batch(*connect(c), third);
    auto o = owner();
    const NewRole reader = add_reader(*o, "observatorio");
    reader_ = connect(pg_.url(reader.role, reader.password));
  }
  // The texts of a table's row, from its second cell on.
  static std::vector<std::string> row(const View& v, const std::string& table, const std::string& label) {
    for (const ViewTable& t : v.tables) {
      if (t.id != table) continue;
      for (const auto& cells : t.rows) {
        if (cells[0].text != label) continue;
        std::vector<std::string> out;
        for (std::size_t i = 1; i < cells.size(); ++i) out.push_back(cells[i].text);
        return out;
      }
    }
    return {"(sem a linha " + label + " em " + table + ")"};
  }
  using Texts = std::vector<std::string>;
  std::unique_ptr<pqxx::connection> reader_;
};

TEST_F(Views, EachGroupAgainstTheOneAbove) {
  // The network: nothing above it.
  const View network = build_view(*reader_, {});
  EXPECT_EQ(network.title, "Rede, 2026");
  EXPECT_EQ(cell_text(network.total), "82");
  EXPECT_TRUE(network.above_title.empty());
  EXPECT_EQ(row(network, "niveis", "Superior"), (Texts{"69", "84,1 %"}));
  EXPECT_EQ(row(network, "sinais", "respostas_iguais"), (Texts{"82", "100,0 %"}));
  // Thirty of the forty followed from 2025 kept their first five.
  EXPECT_EQ(row(network, "anos", "2026"), (Texts{"82", "40", "30", "75,0 %"}));
  EXPECT_EQ(row(network, "anos", "2025"), (Texts{"40", "0", "0", ""}));

  const View dre = build_view(*reader_, at("Leste 1"));
  EXPECT_EQ(dre.above_title, "a rede");
  EXPECT_EQ(row(dre, "grupos", "35000002"), (Texts{"30", "15", "15", "0"}));
  EXPECT_EQ(row(dre, "graus", "6"), (Texts{"70", "100,0 %", "82", "100,0 %"}));
  EXPECT_EQ(row(dre, "niveis", "Secundário"), (Texts{"10", "14,3 %", "10", "12,2 %"}));

  const View cls = build_view(*reader_, at("", "35000001", "9B", 0, "", 2026));
  EXPECT_EQ(cls.title, "Turma 9B, escola 35000001, 2026");
  EXPECT_EQ(cls.above_title, "a escola");
  EXPECT_EQ(row(cls, "grupos", "9B"), (Texts{"16", "menos de 10", "menos de 10", "0"}));
  // Four of the sixteen changed: too few to show, and so are the twelve.
  EXPECT_EQ(row(cls, "anos", "2026"), (Texts{"16", "16", "oculto", "", "75,0 %"}));

  // One sex against both, within the school.
  const View girls = build_view(*reader_, at("", "35000001", "", 2));
  EXPECT_EQ(girls.title, "Escola 35000001, meninas, 2026");
  EXPECT_EQ(cell_text(girls.total), "20");
  ASSERT_EQ(girls.tables[1].id, "profissoes");
  ASSERT_FALSE(girls.tables[1].rows.empty());
  EXPECT_EQ(girls.tables[1].rows[0][1].text, "20");
  EXPECT_EQ(girls.tables[1].rows[0][4].text, "100,0 %");
  EXPECT_EQ(girls.tables[1].rows[0][3].text, "40");
  // A grade narrows every figure; an unknown one leaves nothing.
  EXPECT_EQ(cell_text(build_view(*reader_, at("Leste 1", "", "", 0, "9.º ano")).total), "70");
  EXPECT_EQ(cell_text(build_view(*reader_, at("Leste 1", "", "", 0, "1.ª série")).total), "0");
}

TEST_F(Views, SmallCellsAndTheirGiveawaysAreHidden) {
  // The other school's three "Primário" are few, and so is the DRE's
  // figure made of them.
  const View a = build_view(*reader_, at("", "35000001"));
  EXPECT_EQ(row(a, "niveis", "Primário"), (Texts{"0", "0,0 %", "menos de 10", ""}));
  EXPECT_EQ(row(a, "niveis", "Superior"), (Texts{"30", "75,0 %", "57", "81,4 %"}));
  // Within the school itself, the three hide one more of its levels.
  const View b = build_view(*reader_, at("", "35000002"));
  EXPECT_EQ(row(b, "niveis", "Primário"), (Texts{"menos de 10", "", "menos de 10", ""}));
  EXPECT_EQ(row(b, "niveis", "Secundário")[0], "oculto");
  // A group of fewer than ten shows nothing but that.
  const View few = build_view(*reader_, at("", "35000001", "9B", 2));
  EXPECT_EQ(cell_text(few.total), "menos de 10");
  ASSERT_EQ(few.tables.size(), 1u);
  for (const auto& cells : few.tables[0].rows)
    for (std::size_t i = 1; i < cells.size(); ++i) EXPECT_NE(cells[i].text, "8");
  // The Norte's twelve stand beside the Leste's seventy: shown, its sexes not.
  EXPECT_EQ(row(build_view(*reader_, {}), "grupos", "Norte"), (Texts{"12", "menos de 10", "menos de 10", "0"}));
}

TEST_F(Views, ARoleReadsOnlyItsOwn) {
  auto o = owner();
  const NewRole dre = add_dre(*o, "Norte");
  auto c = connect(pg_.url(dre.role, dre.password));
  const View v = build_view(*c, {});
  EXPECT_EQ(cell_text(v.total), "12");
  EXPECT_EQ(row(v, "grupos", "Leste 1")[0], "(sem a linha Leste 1 em grupos)");
  EXPECT_EQ(cell_text(build_view(*c, at("", "35000001")).total), "0");
}

}  // namespace
