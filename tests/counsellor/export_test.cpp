#include "counsellor/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "counsellor/spreadsheet_text.h"
#include "counsellor/text_report.h"
#include "tests/counsellor/counsellor_fixture.h"

namespace {

// RFC 4180 read back: rows of fields, quotes undone.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      field += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

class Export : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<ArchiveReport> reports;

  void SetUp() override {
    ArchivedTest{.sex = 1, .study_grade = 5}.write(dir, "o\"k,1.krk");
    write_file(dir, "quebrado.krk", "x");
    ArchivedTest{.will = true, .filtered = true}.write(dir, "bia.krk");
    for (const char* f : {"o\"k,1.krk", "quebrado.krk", "bia.krk"}) reports.push_back(read_archive_report(dir.file(f)));
  }
};

TEST_F(Export, CsvReadsBackOneRowPerTestAndRankedProfession) {
  const auto rows = parse_csv(csv_export(reports));
  ASSERT_EQ(rows.size(), 1 + reports[0].ranked.size() + reports[2].ranked.size());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"arquivo", "nome_completo", "turma", "ano", "data", "sexo", "escolaridade",
                                                "grau_estudo", "modo", "posicao", "indice", "profissao", "pontos",
                                                "sucesso_pct", "nivel", "sinais"}));
  for (std::size_t r = 1; r < rows.size(); ++r) ASSERT_EQ(rows[r].size(), 16u) << r;
  const RankedProfession& first = reports[0].ranked[0];
  EXPECT_EQ(rows[1], (std::vector<std::string>{"o\"k,1.krk", "", "", "", date_text(reports[0].modified), "M", "2", "5", "Capacidade", "1",
                                                std::to_string(first.index), profession_name(first),
                                                std::to_string(static_cast<int>(first.score)), percent_text(first.percent),
                                                first.level_text, ""}));
  const auto& bia = rows[1 + reports[0].ranked.size()];
  EXPECT_EQ(bia[0], "bia.krk");
  EXPECT_EQ(bia[8], "Vontade");
  EXPECT_EQ(std::stof(bia[13]), std::stof(percent_text(reports[2].ranked[0].percent)));
}

TEST_F(Export, JsonReadsBackWithAnswersListAndReasons) {
  const nlohmann::json all = nlohmann::json::parse(json_export(reports));
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 2u) << "the damaged archive is left out";
  const nlohmann::json& ok = all[0];
  EXPECT_EQ(ok["arquivo"], "o\"k,1.krk");
  EXPECT_EQ(ok["sexo"], "M");
  EXPECT_EQ(ok["modo"], "Capacidade");
  ASSERT_EQ(ok["respostas"].size(), 180u);
  EXPECT_EQ(ok["respostas"][6], reports[0].answers[7]);
  ASSERT_EQ(ok["classificacao"].size(), reports[0].ranked.size());
  EXPECT_EQ(ok["classificacao"][0]["profissao"], profession_name(reports[0].ranked[0]));
  EXPECT_EQ(ok["classificacao"][0]["sucesso_pct"].get<double>(), std::stod(percent_text(reports[0].ranked[0].percent)));
  EXPECT_EQ(ok["classificacao"][0]["pontos"], static_cast<long>(reports[0].ranked[0].score));
  ASSERT_EQ(ok["razoes"].size(), 5u);
  EXPECT_EQ(ok["razoes"][0]["indice"], reports[0].ranked[0].index);
  EXPECT_EQ(ok["razoes"][0]["a_favor"].size(), 3u);
  EXPECT_EQ(ok["razoes"][0]["contra"][0]["texto"], reports[0].reasons[0].most_against[0].text);
  EXPECT_EQ(all[1]["modo"], "Vontade");
  // Each explained place: its place, its distance from the list's mean, the
  // reason values and how many one-step answers would swap it with the next.
  for (std::size_t k = 0; k < 5; ++k) {
    const nlohmann::json& why = ok["razoes"][k];
    const ProfessionReasons& reasons = reports[0].reasons[k];
    EXPECT_EQ(why["posicao"], static_cast<int>(k + 1));
    EXPECT_NEAR(why["acima_da_media"].get<double>(), reasons.above_mean, 0.005);
    EXPECT_NEAR(why["contra"][1]["pontos"].get<double>(), reasons.most_against[1].points, 0.005);
    EXPECT_EQ(why["a_favor"][0]["questao"], reasons.most_for[0].question);
    EXPECT_EQ(why["a_favor"][0]["resposta"], reasons.most_for[0].answer);
    if (reasons.firmness) {
      EXPECT_EQ(why["firmeza"], *reasons.firmness);
    } else {
      EXPECT_TRUE(why["firmeza"].is_null());
    }
  }
  EXPECT_TRUE(ok["sinais"].is_array());
}

TEST_F(Export, SignsGoIntoBothFormats) {
  std::vector<std::pair<int, float>> run;
  for (int q = 1; q <= 30; ++q) run.emplace_back(q, 5.0f);
  ArchivedTest{.low = run}.write(dir, "seq.krk");
  const ArchiveReport r = read_archive_report(dir.file("seq.krk"));
  const nlohmann::json signs = nlohmann::json::parse(json_object(r))["sinais"];
  ASSERT_EQ(signs.size(), r.signs.size());
  ASSERT_FALSE(signs.empty());
  EXPECT_EQ(signs[0]["codigo"], "sequencia_longa");
  EXPECT_EQ(signs[0]["texto"], r.signs[0].text);
  const auto rows = parse_csv(csv_export({r}));
  EXPECT_EQ(rows[1].back(), "sequencia_longa");
}

TEST(CsvField, WhatReadsAsAFormulaIsShownNotRun) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"=cmd|' _C calc'!A0.krk", "\"'=cmd|' _C calc'!A0.krk\""},
      {"+1+1", "\"'+1+1\""},
      {"-x.krk", "\"'-x.krk\""},
      {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"-12", "-12"},  // numbers stay numbers
      {"-3.5", "-3.5"},
      {"-", "\"'-\""},
      {"Psicologia", "Psicologia"},
      {"a=b-c", "a=b-c"},  // only the first character counts
      {"o\"k,1.krk", "\"o\"\"k,1.krk\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_field(out, c.text);
    EXPECT_EQ(out, c.field) << c.text;
  }
  // The Portuguese dialect: ";" separates, a comma is a decimal comma.
  const struct {
    const char* text;
    const char* field;
  } semicolon_cases[] = {{"=1;2", "\"'=1;2\""}, {"-3,5", "-3,5"}, {"a;b", "\"a;b\""}, {"a,b", "a,b"}};
  for (const auto& c : semicolon_cases) {
    std::string out;
    append_csv_field(out, c.text, ';');
    EXPECT_EQ(out, c.field) << c.text;
  }
  EXPECT_EQ(spreadsheet_text("=1+1"), "'=1+1");
  EXPECT_EQ(spreadsheet_text("1+1"), "1+1");
}

TEST(CsvField, ArchiveAndProfessionNamesOfTheExportAreNeutralised) {
  TempDir dir;
  const std::string file = "=cmd|' _C calc'!A0.krk";
  ArchivedTest{}.write(dir, file);
  StateArrays a = ArchivedTest{}.arrays();
  const int best = read_archive_report(dir.file(file)).ranked.at(0).index;
  a.entry[static_cast<std::size_t>(best)].replace(0, 9, "@SUM(1+1)");
  write_file(dir, file, record_bytes(a, kProfessions));
  const ArchiveReport report = read_archive_report(dir.file(file));
  ASSERT_EQ(report.ranked.at(0).index, best);
  ASSERT_TRUE(profession_name(report.ranked[0]).starts_with("@SUM(1+1)"));

  const std::string csv = csv_export({report});
  const auto rows = parse_csv(csv);
  ASSERT_EQ(rows.size(), 1 + report.ranked.size());
  const auto column = std::find(rows[0].begin(), rows[0].end(), "profissao") - rows[0].begin();
  ASSERT_LT(static_cast<std::size_t>(column), rows[0].size());
  EXPECT_EQ(rows[1][0], "'" + file);
  EXPECT_EQ(rows[1][column], "'" + profession_name(report.ranked[0]));
  EXPECT_EQ(rows[2][0], "'" + file) << "every row of the test";
  EXPECT_EQ(rows[2][column], profession_name(report.ranked[1]));
  EXPECT_EQ(csv.find(",=cmd"), std::string::npos);
  EXPECT_NE(csv.find("\r\n\"'=cmd|' _C calc'!A0.krk\","), std::string::npos);
}

}  // namespace
