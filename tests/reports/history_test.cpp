#include "reports/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "reports/text_report.h"
#include "school/school.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

AnswerDigits answers_of(int (*f)(int)) {
  AnswerDigits a;
  for (int q = 1; q <= kAptitudeQuestions; ++q) a[q] = f(q);
  return a;
}

TEST(History, CorrelationOfTheAnswers) {
  const auto rising = answers_of([](int q) { return q % 10; });
  const auto falling = answers_of([](int q) { return 9 - q % 10; });
  const auto flat = answers_of([](int) { return 5; });
  EXPECT_NEAR(*answers_correlation(rising, rising), 1.0, 1e-12);
  EXPECT_NEAR(*answers_correlation(rising, falling), -1.0, 1e-12);
  EXPECT_FALSE(answers_correlation(rising, flat)) << "not defined where one sitting's answers are all equal";
  EXPECT_FALSE(answers_correlation(flat, rising));
}

TEST(History, WhatChangedBetweenTwoSittings) {
  TempDir dir;
  ArchivedTest{}.write(dir, "antes.krk");
  // Two answers moved by 8, one by 4 (under the bar), and a lower grade.
  ArchivedTest{.study_grade = 3, .low = {{1, 0}, {2, 1}, {3, 1}}}.write(dir, "depois.krk");
  const ArchiveReport before = read_archive_report(dir.file("antes.krk"), {.keep_detail = false});
  const ArchiveReport after = read_archive_report(dir.file("depois.krk"), {.keep_detail = false});
  ASSERT_FALSE(before.damage);
  ASSERT_FALSE(after.damage);
  const SittingChange same = compare_sittings(before, before);
  EXPECT_EQ(same.stayed_in_ten, 10);
  EXPECT_NEAR(*same.correlation, 1.0, 1e-12);
  EXPECT_TRUE(same.moved.empty());
  const SittingChange c = compare_sittings(before, after);
  ASSERT_EQ(c.moved.size(), 2u);
  EXPECT_EQ(c.moved[0].question, 1);
  EXPECT_EQ(c.moved[0].before, 8);
  EXPECT_EQ(c.moved[0].after, 0);
  EXPECT_EQ(c.moved[1].question, 2);
  EXPECT_EQ(c.first_five_before.size(), 5u);
  EXPECT_EQ(c.first_five_before[0], profession_label(before.ranked[0]));
  EXPECT_EQ(c.first_five_after[0], profession_label(after.ranked[0]));
  int stayed = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    for (std::size_t j = 0; j < 10; ++j) stayed += before.ranked[i].index == after.ranked[j].index;
  }
  EXPECT_EQ(c.stayed_in_ten, stayed);
  ASSERT_TRUE(c.correlation);
  EXPECT_LT(*c.correlation, 1.0);
}

// A school in the years' layout: Ana under her school number with a new
// archive name each year; Bruno without a number under the same name both
// years; Carla without a number under two names, so two students.
struct TwoYears {
  TempDir dir;
  TwoYears() {
    fs::create_directory(dir.file("2025"));
    fs::create_directory(dir.file("2026"));
    ArchivedTest{}.write(dir, "2025/ana9a.krk");
    ArchivedTest{.low = {{1, 0}, {2, 1}}}.write(dir, "2026/ana10b.krk");
    ArchivedTest{}.write(dir, "2025/bruno.krk");
    ArchivedTest{.study_grade = 4}.write(dir, "2026/bruno.krk");
    ArchivedTest{}.write(dir, "2025/carla9a.krk");
    ArchivedTest{}.write(dir, "2026/carla10a.krk");
    write_file(dir, "2025/alunos.csv",
               "id;arquivo;nome;turma;ano\r\n2024001;ana9a;Ana Souza;9A;2025\r\n;bruno;Bruno Lima;9A;2025\r\n"
               ";carla9a;Carla Dias;9A;2025\r\n");
    write_file(dir, "2026/alunos.csv",
               "id;arquivo;nome;turma;ano\r\n2024001;ana10b;Ana Souza Reis;10B;2026\r\n;bruno;Bruno Lima;10B;2026\r\n"
               ";carla10a;Carla Dias;10A;2026\r\n");
  }
};

TEST(History, AStudentAcrossTwoYearsWithAndWithoutAnId) {
  TwoYears s;
  std::string error;
  const auto school = read_school(s.dir.file("2026"), error);
  ASSERT_TRUE(school) << error;
  EXPECT_EQ(school->top, fs::path(s.dir.path()));
  struct Case {
    const char* name;
    std::vector<std::string> archives;
  };
  for (const Case& c : {Case{"ana9a", {"ana9a.krk", "ana10b.krk"}}, Case{"ANA10B.krk", {"ana9a.krk", "ana10b.krk"}},
                        Case{"bruno", {"bruno.krk", "bruno.krk"}}, Case{"carla9a", {"carla9a.krk"}},
                        Case{"carla10a", {"carla10a.krk"}}}) {
    const auto student = student_named(*school, c.name);
    ASSERT_TRUE(student) << c.name;
    std::vector<std::string> got;
    for (const SchoolSitting* x : sittings_of(*school, *student)) got.push_back(x->archive.filename().string());
    EXPECT_EQ(got, c.archives) << c.name;
  }
  EXPECT_EQ(student_with_id(*school, "2024001"), student_named(*school, "ana10b"));
  EXPECT_FALSE(student_with_id(*school, "999"));
}

TEST(History, MostraShowsEverySittingOldestFirstAndWhatChanged) {
  TwoYears s;
  const ToolResult by_name = run_tool(s.dir.file("2026"), {"mostra", "--historico", "ana10b"});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  const std::string& out = by_name.out;
  EXPECT_NE(out.find("Histórico de Ana Souza Reis (id 2024001): 2 testes"), std::string::npos) << out;
  const auto old_one = out.find("2025  ana9a.krk"), new_one = out.find("2026  ana10b.krk");
  ASSERT_NE(old_one, std::string::npos) << out;
  ASSERT_NE(new_one, std::string::npos) << out;
  EXPECT_LT(old_one, new_one);
  EXPECT_NE(out.find("De 2025 (ana9a) para 2026 (ana10b):"), std::string::npos) << out;
  EXPECT_NE(out.find("As cinco primeiras então: "), std::string::npos);
  EXPECT_NE(out.find("continuam entre as dez primeiras"), std::string::npos);
  EXPECT_NE(out.find("Correlação das 180 respostas: 0."), std::string::npos) << out;
  EXPECT_NE(out.find("    1. "), std::string::npos) << out;
  EXPECT_NE(out.find(": 8 → 0"), std::string::npos) << out;
  EXPECT_NE(out.find(kInterestsChange), std::string::npos);

  const ToolResult by_id = run_tool(s.dir.path(), {"mostra", "--id", "2024001"});
  EXPECT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_EQ(by_id.out, out) << "the same student by id, from the school's top";

  const ToolResult alone = run_tool(s.dir.path(), {"mostra", "--historico", "2025/carla9a"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find("Histórico de Carla Dias: 1 teste"), std::string::npos) << alone.out;
  EXPECT_EQ(alone.out.find("carla10a"), std::string::npos);

  const ToolResult unknown = run_tool(s.dir.path(), {"mostra", "--id", "999"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("nenhuma linha do cadastro tem o id 999"), std::string::npos) << unknown.err;
  // An archive named with digits is an archive, never an id.
  ArchivedTest{}.write(s.dir, "2026/2024001.krk");
  const ToolResult digits = run_tool(s.dir.file("2026"), {"mostra", "--historico", "2024001"});
  EXPECT_EQ(digits.status, 0) << digits.err;
  EXPECT_NE(digits.out.find(": 1 teste\n"), std::string::npos) << digits.out;
}

TEST(History, NoCorrelationWhereOneSittingsAnswersAreAllEqual) {
  TempDir dir;
  ArchivedTest{}.write(dir, "davi.krk");
  std::vector<std::pair<int, float>> flat;
  for (int q = 1; q <= 180; ++q) flat.push_back({q, 5});
  fs::create_directory(dir.file("2027"));
  ArchivedTest{.low = flat}.write(dir, "2027/davi.krk");
  const ToolResult run = run_tool(dir.path(), {"mostra", "--historico", "davi"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Correlação das 180 respostas: nenhuma"), std::string::npos) << run.out;
}

}  // namespace

namespace {

TEST(History, TheJsonExportHoldsEachTestsHistory) {
  TwoYears s;
  const ToolResult run = run_tool(s.dir.path(), {"exporta", "--formato", "json", "2026"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, nlohmann::json> by_file;
  for (const auto& t : nlohmann::json::parse(run.out)) by_file[t["arquivo"]] = t;
  const auto& ana = by_file.at("ana10b.krk").at("historico");
  EXPECT_EQ(ana["testes"],
            nlohmann::json::parse(R"([{"ano":"2025","arquivo":"ana9a.krk"},{"ano":"2026","arquivo":"ana10b.krk"}])"));
  EXPECT_EQ(ana["anterior"]["arquivo"], "ana9a.krk");
  EXPECT_EQ(ana["anterior"]["respostas_que_mudaram"],
            nlohmann::json::parse(R"([{"antes":8,"depois":0,"questao":1},{"antes":9,"depois":1,"questao":2}])"));
  EXPECT_EQ(ana["anterior"]["cinco_primeiras_entao"].size(), 5u);
  EXPECT_TRUE(by_file.at("bruno.krk").contains("historico"));
  EXPECT_FALSE(by_file.at("carla10a.krk").contains("historico")) << "another student than carla9a";
  const ToolResult pseudo = run_tool(s.dir.path(), {"exporta", "--formato", "json", "--pseudonimo", "2026"});
  ASSERT_EQ(pseudo.status, 0) << pseudo.err;
  EXPECT_EQ(pseudo.out.find("ana9a"), std::string::npos);
  EXPECT_NE(pseudo.out.find("\"historico\""), std::string::npos);
}

TEST(History, TheWorkbookHasTheSheetHistorico) {
  TwoYears s;
  ASSERT_EQ(run_tool(s.dir.path(), {"exporta", "--formato", "xlsx", "-o", "t.xlsx", "2026"}).status, 0);
  write_file(s.dir, "ler.py",
             "import openpyxl,sys\n"
             "ws=openpyxl.load_workbook(sys.argv[1])['Histórico']\n"
             "for row in ws.iter_rows(values_only=True):\n"
             "  print('|'.join('' if v is None else str(v) for v in row))\n");
  const std::string command = "/usr/bin/python3 " + s.dir.file("ler.py") + " " + s.dir.file("t.xlsx");
  int status = -1;
  const std::string text = command_output(command, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(text.find("arquivo|nome|ano|teste anterior|ano anterior|"), std::string::npos) << text;
  EXPECT_NE(text.find("ana10b.krk|Ana Souza Reis|2026|ana9a.krk|2025|"), std::string::npos) << text;
  EXPECT_NE(text.find("|2|1: 8 → 0; 2: 9 → 1"), std::string::npos) << text;
  EXPECT_NE(text.find("bruno.krk|Bruno Lima|2026|bruno.krk|2025|"), std::string::npos) << text;
  EXPECT_EQ(text.find("carla"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(History, AnoFiltersAsTurmaDoes) {
  TempDir dir;
  for (const char* name : {"ana9a", "ana10b", "bia", "caio"}) ArchivedTest{}.write(dir, std::string(name) + ".krk");
  write_file(dir, "alunos.csv",
             "id;arquivo;nome;turma;ano\n1;ana9a;Ana;9A;2025\n1;ana10b;Ana;10B;2026\n;bia;Bia;9A;2025/2026\n"
             ";caio;Caio;9A;2027\n;davi;Davi;9A;2026\n");
  struct Case {
    const char* year;
    std::vector<std::string> listed, not_listed;
  };
  // Davi has a row of 2026 and no test: listed in 2026 only.
  for (const Case& c : {Case{"2026", {"ana10b", "bia", "davi"}, {"ana9a", "caio"}},
                        Case{"2025/2026", {"bia"}, {"ana9a", "ana10b", "caio", "davi"}},
                        Case{"2025", {"ana9a", "bia"}, {"ana10b", "caio", "davi"}}}) {
    const ToolResult run = run_tool(dir.path(), {"lista", "--ano", c.year});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = "\n" + run.out;
    for (const std::string& n : c.listed) EXPECT_NE(out.find("\n" + n + " "), std::string::npos) << c.year << " " << n;
    for (const std::string& n : c.not_listed)
      EXPECT_EQ(out.find("\n" + n + " "), std::string::npos) << c.year << " " << n;
  }
  const ToolResult csv = run_tool(dir.path(), {"exporta", "--ano", "2027"});
  EXPECT_NE(csv.out.find("caio.krk"), std::string::npos);
  EXPECT_EQ(csv.out.find("ana9a.krk"), std::string::npos);
  EXPECT_EQ(run_tool(dir.path(), {"lista", "--ano", "26"}).status, 2);
}

}  // namespace

namespace {

// The top of a school kept as a directory per year, with no roster of its
// own, is the whole school: every year's tests under that year's roster.
TEST(History, TheTopOfTheYearsLayoutIsReadAsOne) {
  TwoYears s;
  write_file(s.dir, "2026/alunos.csv",
             "id;arquivo;nome;turma;ano\r\n2024001;ana10b;Ana Souza Reis;10B;2026\r\n;bruno;Bruno Lima;10B;2026\r\n"
             ";carla10a;Carla Dias;10A;2026\r\n;davi;Davi Melo;10A;2026\r\n");
  fs::create_directory(s.dir.file("2027"));
  write_file(s.dir, "2027/alunos.csv", "arquivo;nome;turma\r\neva;Eva Pinto;1A\r\n");  // a year without `ano`
  const ToolResult all = run_tool(s.dir.path(), {"lista"});
  ASSERT_EQ(all.status, 0) << all.err;
  for (const char* line : {"ana9a        Ana Souza ", "ana10b       Ana Souza Reis", "carla9a      Carla Dias",
                           "davi         Davi Melo                      10A    sem arquivo",
                           "eva          Eva Pinto                      1A     sem arquivo"})
    EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;
  EXPECT_EQ(all.out.find("fora do cadastro"), std::string::npos) << all.out;
  struct Case {
    const char* year;
    std::vector<std::string> listed, not_listed;
  };
  for (const Case& c : {Case{"2025", {"ana9a", "carla9a"}, {"ana10b", "davi", "eva"}},
                        Case{"2026", {"ana10b", "carla10a", "davi"}, {"ana9a", "carla9a", "eva"}},
                        Case{"2027", {"eva"}, {"ana9a", "ana10b", "davi"}}}) {
    const ToolResult run = run_tool(s.dir.path(), {"lista", "--ano", c.year});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = "\n" + run.out;
    for (const std::string& n : c.listed) EXPECT_NE(out.find("\n" + n + " "), std::string::npos) << c.year << " " << n;
    for (const std::string& n : c.not_listed)
      EXPECT_EQ(out.find("\n" + n + " "), std::string::npos) << c.year << " " << n;
  }
  const ToolResult csv = run_tool(s.dir.path(), {"exporta"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  for (const char* row : {"ana9a.krk,Ana Souza,9A,2025,", "ana10b.krk,Ana Souza Reis,10B,2026,",
                          "bruno.krk,Bruno Lima,9A,2025,", "bruno.krk,Bruno Lima,10B,2026,"})
    EXPECT_NE(csv.out.find(row), std::string::npos) << row;
  const ToolResult only = run_tool(s.dir.path(), {"exporta", "--ano", "2025", "--turma", "9a"});
  EXPECT_NE(only.out.find("carla9a.krk,Carla Dias,9A,2025,"), std::string::npos) << only.err;
  EXPECT_EQ(only.out.find("2026"), std::string::npos);
  EXPECT_EQ(run_tool(s.dir.path(), {"lista", "--turma", "10A"}).status, 0);
  const ToolResult wrong = run_tool(s.dir.path(), {"lista", "--turma", "8C"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("as turmas do cadastro são: 9A, 10B, 10A, 1A"), std::string::npos) << wrong.err;
  const ToolResult pdf = run_tool(s.dir.path(), {"grupo", "--ano", "2026", "-o", "g.pdf"});
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  // A year's directory alone is that year only.
  const ToolResult year = run_tool(s.dir.file("2025"), {"lista"});
  EXPECT_EQ(year.out.find("ana10b"), std::string::npos) << year.out;
  EXPECT_NE(year.out.find("ana9a"), std::string::npos) << year.out;
}

TEST(History, TheLabAndThePanelWorkOnTheYearOfTheirRoster) {
  TwoYears s;
  EXPECT_EQ(roster_directory(s.dir.path(), ""), fs::path(s.dir.file("2026")));
  EXPECT_EQ(roster_directory(s.dir.path(), "2025"), fs::path(s.dir.file("2025")));
  EXPECT_EQ(roster_directory(s.dir.path(), "2024"), std::nullopt);
  EXPECT_EQ(roster_directory(s.dir.file("2025"), ""), fs::path(s.dir.file("2025")));
  write_file(s.dir, "alunos.csv", "arquivo;nome;turma\n");  // the top's own roster wins
  EXPECT_EQ(roster_directory(s.dir.path(), ""), fs::path(s.dir.path()));
  TempDir flat;
  EXPECT_EQ(roster_directory(flat.path(), ""), fs::path(flat.path()));
  EXPECT_EQ(run_tool(s.dir.path(), {"painel", "--ano", "2024"}).status, 2);
}

}  // namespace
