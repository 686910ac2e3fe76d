// A view taken away (CSV, xlsx) or drawn (SVG) keeps its suppression and
// reads without colour.

#include "network/view_export.h"

#include <gtest/gtest.h>

#include <string>

using namespace voctest::network;

namespace {

View made_up_view() {
  View v;
  v.title = "DRE Leste 1, 2026";
  v.above_title = "a rede";
  ViewTable t;
  t.id = "niveis";
  t.caption = "Nível da profissão em primeiro lugar";
  t.columns = {"Nível", "Testes", "Parte do grupo", "No grupo acima", "Parte no grupo acima"};
  t.rows = {{{"Superior", {}, {}}, {"57", 57, {}}, {"81,4 %", {}, 0.814}, {"69", 69, {}}, {"84,1 %", {}, 0.841}},
            {{"Primário", {}, {}}, {"menos de 10", {}, {}}, {"", {}, {}}, {"oculto", {}, {}}, {"", {}, {}}},
            {{"=1+1 \"x\"", {}, {}}, {"0", 0, {}}, {"0,0 %", {}, 0.0}, {"0", 0, {}}, {"0,0 %", {}, 0.0}}};
  t.links.resize(3);
  v.tables.push_back(t);
  t.id = "graus";
  v.tables.push_back(t);
  return v;
}

TEST(ViewExport, CsvKeepsTheHiddenCellsAndNoFormula) {
  const std::string csv = table_csv(made_up_view().tables[0]);
  EXPECT_EQ(csv,
            "\"Nível\",\"Testes\",\"Parte do grupo\",\"No grupo acima\",\"Parte no grupo acima\"\r\n"
            "\"Superior\",\"57\",\"81,4 %\",\"69\",\"84,1 %\"\r\n"
            "\"Primário\",\"menos de 10\",\"\",\"oculto\",\"\"\r\n"
            "\"'=1+1 \"\"x\"\"\",\"0\",\"0,0 %\",\"0\",\"0,0 %\"\r\n");
}

TEST(ViewExport, XlsxHasASheetPerTable) {
  const std::string bytes = view_xlsx(made_up_view());
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // The view's own sheet and one per table, no more.
  EXPECT_NE(bytes.find("xl/worksheets/sheet3.xml"), std::string::npos);
  EXPECT_EQ(bytes.find("xl/worksheets/sheet4.xml"), std::string::npos);
}

TEST(ViewExport, TheChartSaysEveryFigureAndTellsItsBarsByPattern) {
  const std::string svg = table_svg(made_up_view().tables[0]);
  EXPECT_NE(svg.find("<svg role=\"img\" aria-labelledby=\"grafico-niveis-t\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("o grupo acima em barras listradas</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<pattern id=\"grafico-niveis-l\""), std::string::npos) << svg;
  // Each share in words beside its bar, 300 px for the whole.
  EXPECT_NE(svg.find("width=\"244\" height=\"14\" fill=\"#000\"/><text x=\"510\" y=\"48\" font-size=\"12\">81,4 %"),
            std::string::npos)
      << svg;
  EXPECT_NE(
      svg.find("fill=\"url(#grafico-niveis-l)\" stroke=\"#000\"/><text x=\"518\" y=\"64\" font-size=\"12\">84,1 %"),
      std::string::npos)
      << svg;
  // A hidden figure has no bar, only words.
  EXPECT_NE(svg.find("<text x=\"266\" y=\"90\" font-size=\"12\">não mostrado</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("&quot;x&quot;"), std::string::npos);
  // A table without shares has no chart.
  ViewTable plain;
  plain.columns = {"Grupo", "Testes"};
  plain.rows = {{{"9A", {}, {}}, {"12", 12, {}}}};
  EXPECT_EQ(table_svg(plain), "");
}

}  // namespace
