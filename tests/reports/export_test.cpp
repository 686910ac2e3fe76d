#include "reports/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "reports/text_report.h"
#include "school/spreadsheet_text.h"
#include "scoring/ranking.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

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
  EXPECT_EQ(rows[0], (std::vector<std::string>{"arquivo", "nome_completo", "turma", "ano", "data", "sexo",
                                               "escolaridade", "grau_estudo", "modo", "posicao", "indice", "profissao",
                                               "profissao_nome", "pontos", "sucesso_pct", "nivel", "sinais"}));
  for (std::size_t r = 1; r < rows.size(); ++r) ASSERT_EQ(rows[r].size(), 17u) << r;
  const RankedProfession& first = reports[0].ranked[0];
  EXPECT_EQ(rows[1], (std::vector<std::string>{"o\"k,1.krk", "", "", "", date_text(reports[0].modified), "M", "2", "5",
                                               "Capacidade", "1", std::to_string(first.index), profession_label(first),
                                               profession_name(first), std::to_string(static_cast<int>(first.score)),
                                               percent_text(first.percent), first.level_text, ""}));
  const auto& bia = rows[1 + reports[0].ranked.size()];
  EXPECT_EQ(bia[0], "bia.krk");
  EXPECT_EQ(bia[8], "Vontade");
  EXPECT_EQ(std::stof(bia[14]), std::stof(percent_text(reports[2].ranked[0].percent)));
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
  EXPECT_EQ(ok["classificacao"][0]["profissao"], profession_label(reports[0].ranked[0]));
  EXPECT_EQ(ok["classificacao"][0]["profissao_nome"], profession_name(reports[0].ranked[0]));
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

// The test's object as the library builds and dumps it: what json_object
// writes must be the same bytes.
nlohmann::json library_question(const QuestionPoints& q) {
  return {{"questao", q.question},
          {"texto", q.text},
          {"resposta", q.answer},
          {"pontos", std::round(q.points * 100) / 100},
          {"pontos_profissao", std::round(q.profession_points * 100) / 100},
          {"media_lista", std::round(q.list_mean * 100) / 100},
          {"ideal", q.ideal}};
}

std::string library_object(const ArchiveReport& r) {
  nlohmann::json ranked = nlohmann::json::array();
  for (const RankedProfession& p : r.ranked) {
    ranked.push_back({{"posicao", p.rank},
                      {"indice", p.index},
                      {"profissao", profession_label(p)},
                      {"profissao_nome", profession_name(p)},
                      {"pontos", static_cast<long>(p.score)},
                      {"sucesso_pct", std::stod(percent_text(p.percent))},
                      {"nivel", p.level_text}});
  }
  nlohmann::json reasons = nlohmann::json::array();
  for (const ProfessionReasons& why : r.reasons) {
    nlohmann::json moves = nlohmann::json::array();
    if (why.firmness && *why.firmness <= 2)
      for (const ProfessionReasons::Move& m : why.moves)
        moves.push_back({{"questao", m.question}, {"de", m.from}, {"para", m.to}});
    nlohmann::json for_ = nlohmann::json::array();
    nlohmann::json against = nlohmann::json::array();
    for (const QuestionPoints& q : why.most_for) for_.push_back(library_question(q));
    for (const QuestionPoints& q : why.most_against) against.push_back(library_question(q));
    reasons.push_back(
        {{"posicao", why.rank},
         {"indice", why.index},
         {"acima_da_media", std::round(why.above_mean * 100) / 100},
         {"a_favor", for_},
         {"contra", against},
         {"firmeza", why.firmness ? nlohmann::json(*why.firmness) : nlohmann::json(nullptr)},
         {"firmeza_empate", why.firmness_tie ? nlohmann::json(*why.firmness_tie) : nlohmann::json(nullptr)},
         {"movimentos", moves}});
  }
  nlohmann::json removed = nlohmann::json::array();
  for (const GradeRemovedProfession& g : r.removed_by_grade)
    removed.push_back({{"indice", g.index},
                       {"profissao", std::string(plain_name(g.name))},
                       {"profissao_nome", profession_name(g.index, g.name)},
                       {"lugar", g.place},
                       {"por", g.by}});
  nlohmann::json will = nlohmann::json::array();
  for (const RankedProfession& p : r.will_first)
    will.push_back({{"indice", p.index},
                    {"profissao", profession_label(p)},
                    {"profissao_nome", profession_name(p)},
                    {"sucesso_pct", std::stod(percent_text(p.percent))}});
  nlohmann::json signs = nlohmann::json::array();
  for (const ReportSign& s : r.signs) signs.push_back({{"codigo", s.code}, {"texto", s.text}});
  const nlohmann::json object = {{"arquivo", r.file_name},
                                 {"nome", r.name},
                                 {"nome_completo", r.full_name},
                                 {"turma", r.group},
                                 {"ano", r.year},
                                 {"data", date_text(r.date)},
                                 {"sexo", r.sex == 1   ? "M"
                                          : r.sex == 2 ? "F"
                                                       : ""},
                                 {"escolaridade", r.school_level},
                                 {"grau_estudo", r.study_grade},
                                 {"grau_de_estudo_explicado", study_grade_line(r.study_grade)},
                                 {"excluidas_pelo_grau", removed},
                                 {"vontade", will},
                                 {"modo", mode_text(r.mode)},
                                 {"respostas", std::vector<int>(r.answers.begin(), r.answers.end())},
                                 {"classificacao", ranked},
                                 {"razoes", reasons},
                                 {"sinais", signs},
                                 {"recalculo_difere", r.rescored_differs},
                                 {"avaliacao", assessment_paragraph(r.assessment)},
                                 {"avaliacao_origem", kAssessmentSource}};
  return object.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST_F(Export, JsonIsTheLibrarysDumpByteForByte) {
  std::vector<ArchiveReport> cases{reports[0], reports[2]};
  // Roster texts with quotes, controls and bytes that are not UTF-8; a place
  // without a firmness, a sign, a reason value of -0.001 (written -0.0).
  ArchiveReport odd = reports[0];
  odd.full_name = "Zé \"Zezinho\" \\ da\tSilva\x01\x7f";
  odd.group = "9\xC3";
  odd.year = "2026\xED\xA0\x80";
  odd.rescored_differs = true;
  odd.reasons[4].firmness.reset();
  odd.reasons[0].most_for[0].points = -0.001;
  odd.reasons[1].most_against.clear();
  odd.signs.push_back({"extremos", "só os extremos"});
  cases.push_back(odd);
  // Percentages at and around the halves of a hundredth, as the list rounds them.
  ArchiveReport percents = reports[0];
  std::mt19937 random(31);
  const float edges[] = {0.005f, 0.015f, 0.125f, 12.345f, 44.565f, 99.995f, 0.0f, -0.0f, -0.004f, -0.006f, 187.5f};
  for (std::size_t k = 0; k < percents.ranked.size(); ++k)
    percents.ranked[k].percent =
        k < std::size(edges) ? edges[k] : std::uniform_real_distribution<float>(0, 120)(random);
  cases.push_back(percents);
  // Nothing ranked: empty arrays.
  ArchiveReport none = reports[2];
  none.ranked.clear();
  none.reasons.clear();
  none.signs.clear();
  none.assessment.clear();
  cases.push_back(none);
  for (const ArchiveReport& r : cases) EXPECT_EQ(json_object(r), library_object(r)) << r.file_name;
}

// What a program reading the export can do with it alone (and the
// catalogue): move the answers a fragile place names, score the test again
// and find the next place ahead.
TEST(ExportMoves, ApplyingAFragilePlacesMovesPutsTheNextPlaceAhead) {
  TempDir dir;
  std::mt19937 random(19);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<ArchiveReport> reports;
  for (int n = 0; n < 12; ++n) {
    ArchivedTest t{.sex = static_cast<float>(1 + below(2)),
                   .school_level = static_cast<float>(1 + below(3)),
                   .study_grade = static_cast<float>(below(10)),
                   .will = below(4) == 0};
    for (int q = 1; q <= 180; ++q) t.low.emplace_back(q, static_cast<float>(below(10) < 2 ? below(10) : 3 + below(7)));
    const std::string file = "aluno" + std::to_string(n) + ".krk";
    t.write(dir, file);
    reports.push_back(read_archive_report(dir.file(file)));
  }
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  const std::vector<std::string> entries(catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1);
  int applied = 0;
  for (const nlohmann::json& test : nlohmann::json::parse(json_export(reports))) {
    Ratings answers{};
    for (int q = 1; q <= 180; ++q) answers[q] = test["respostas"][static_cast<std::size_t>(q - 1)].get<float>();
    const float grade = test["grau_estudo"].get<float>();
    const ScoringGates gates{test["modo"] == "Vontade" ? kWillStudyGrade : grade, test["sexo"] == "M" ? "M" : "F",
                             test["escolaridade"].get<float>()};
    const nlohmann::json& places = test["classificacao"];
    for (const nlohmann::json& why : test["razoes"]) {
      const nlohmann::json& moves = why["movimentos"];
      const bool fragile = why["firmeza"].is_number() && why["firmeza"].get<int>() <= 2;
      if (!fragile) {
        EXPECT_TRUE(moves.empty());
        continue;
      }
      ASSERT_EQ(moves.size(), why["firmeza"].get<std::size_t>());
      Ratings moved = answers;
      for (const nlohmann::json& m : moves) {
        const int q = m["questao"].get<int>();
        EXPECT_NE(q, 143) << "the school level is a fact";
        EXPECT_EQ(m["de"].get<float>(), answers[q]);
        EXPECT_EQ(std::abs(m["para"].get<int>() - m["de"].get<int>()), 1);
        moved[q] = m["para"].get<float>();
      }
      const int upper = why["indice"].get<int>();
      const int lower = places[why["posicao"].get<std::size_t>()]["indice"].get<int>();
      Scores scores = score_test(entries, moved, gates);
      apply_exclusions(entries, moved, grade, scores);
      const std::vector<int> order = rank_scores(scores);
      const auto up = std::find(order.begin(), order.end(), upper);
      const auto low = std::find(order.begin(), order.end(), lower);
      EXPECT_TRUE(low != order.end() && low < up) << test["arquivo"] << " place " << why["posicao"];
      ++applied;
    }
  }
  EXPECT_GT(applied, 5);
}

TEST(JsonString, IsTheLibrarysStringDump) {
  const std::vector<std::string> cases{
      "",
      "Psicologia",
      "ação, opção; 100 % \"certo\" \\ não",
      std::string("nul\0byte", 8),
      "\b\t\n\f\r\x01\x1f\x7f",
      "\xF0\x9F\x98\x80 and U+10FFFF \xF4\x8F\xBF\xBF",
      "lone \xC3",          // cut short at the end
      "\xC3(",              // cut short before ASCII
      "\xC0\xAF overlong",  // overlong forms
      "\xE0\x80\xAF",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 above U+10FFFF",
      "\xF5\xFF\xFE",
      "\x80\xBF continuation alone",
      "ok \xE2\x82 cut, then \xE2\x82\xAC",
      "caf\xE9 (Latin-1)",
  };
  auto library = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (const std::string& text : cases) {
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + library(text)) << text;
  }
  // Random bytes, mostly of the ranges UTF-8 is made of.
  std::mt19937 random(7);
  const std::vector<int> bytes{0x00, 0x0A, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC2,
                               0xC3, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 8)(random);
    for (int k = 0; k < length; ++k)
      text += static_cast<char>(bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)]);
    std::string out;
    append_json_string(out, text);
    ASSERT_EQ(out, library(text)) << n;
  }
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
  ASSERT_TRUE(profession_label(report.ranked[0]).starts_with("@SUM(1+1)"));

  const std::string csv = csv_export({report});
  const auto rows = parse_csv(csv);
  ASSERT_EQ(rows.size(), 1 + report.ranked.size());
  const auto column = std::find(rows[0].begin(), rows[0].end(), "profissao") - rows[0].begin();
  ASSERT_LT(static_cast<std::size_t>(column), rows[0].size());
  EXPECT_EQ(rows[1][0], "'" + file);
  EXPECT_EQ(rows[1][column], "'" + profession_label(report.ranked[0]));
  EXPECT_EQ(rows[2][0], "'" + file) << "every row of the test";
  EXPECT_EQ(rows[2][column], profession_label(report.ranked[1]));
  EXPECT_EQ(csv.find(",=cmd"), std::string::npos);
  EXPECT_NE(csv.find("\r\n\"'=cmd|' _C calc'!A0.krk\","), std::string::npos);
}

}  // namespace
