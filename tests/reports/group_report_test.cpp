#include "reports/group_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "reports/export.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// A student whose list begins with the given catalogue indices.
GroupMember student(std::string name, std::string group, int grade, const std::vector<int>& best) {
  GroupMember m;
  m.file_name = name + ".krk";
  m.name = name;
  m.group = std::move(group);
  m.date = 0;
  m.study_grade = grade;
  for (const int index : best) {
    RankedProfession p;
    p.rank = static_cast<int>(m.best.size()) + 1;
    p.index = index;
    p.name = "P" + std::to_string(index);
    p.level = 1;
    m.best.push_back(p);
  }
  return m;
}

std::vector<std::string> names_of(const ClassList& list) {
  std::vector<std::string> names;
  for (const GroupMember& m : list.members) names.push_back(m.name);
  return names;
}

TEST(GroupSummary, CountsTheBestPlacesAndTheGradesOfSoundTestsOnly) {
  GroupMember damaged = student("d", "", 5, {30});
  damaged.damage = "arquivo incompleto";
  GroupMember without_test = student("e", "", 7, {30});
  without_test.file_name.clear();
  const GroupSummary s = summarise_group({student("a", "", 3, {10, 20}), student("b", "", 3, {20, 40, 30}),
                                          student("c", "", 9, {20, 10}), damaged, without_test});
  EXPECT_EQ(s.tests, 3);
  EXPECT_EQ(s.damaged, 1);
  EXPECT_EQ(s.without_test, 1);
  std::vector<std::pair<int, int>> counted;  // index, students
  for (const ProfessionCount& p : s.among_best) counted.emplace_back(p.index, p.students);
  // Most students first; a tie by catalogue index, not by who came first.
  EXPECT_EQ(counted, (std::vector<std::pair<int, int>>{{20, 3}, {10, 2}, {30, 1}, {40, 1}}));
  EXPECT_EQ(s.grades, (std::array<int, kGroupGrades>{0, 0, 0, 2, 0, 0, 0, 0, 0, 1}));
}

TEST(GroupSummary, ClassesInAPersonsOrderWhateverTheirSpellingThoseWithoutLast) {
  const GroupSummary s =
      summarise_group({student("Zé", "9b", 1, {}), student("Ana", "10A", 1, {}), student("bruno 10", " 9B ", 1, {}),
                       student("Bruno 9", "9B", 1, {}), student("Carla", "", 1, {}), student("Dora", "9A", 1, {})});
  ASSERT_TRUE(s.by_class);
  std::vector<std::string> groups;
  for (const ClassList& c : s.classes) groups.push_back(c.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"9A", "9b", "10A", ""}));
  EXPECT_EQ(names_of(s.classes[1]), (std::vector<std::string>{"Bruno 9", "bruno 10", "Zé"}));

  const GroupSummary flat = summarise_group({student("aluno10", "", 1, {}), student("aluno2", "", 1, {})});
  EXPECT_FALSE(flat.by_class);
  ASSERT_EQ(flat.classes.size(), 1u);
  EXPECT_EQ(names_of(flat.classes[0]), (std::vector<std::string>{"aluno2", "aluno10"}));
}

TEST(GroupMember, TakesTheRostersNameAndTheFiveBest) {
  TempDir dir;
  ArchivedTest{.study_grade = 7}.write(dir, "ana.krk");
  const Roster roster = parse_roster("arquivo;nome;turma;data\nANA;Ana Conceição;9A;14/03/2026\nbeto;;9A;\n");
  ArchiveReport r = read_archive_report(dir.file("ana.krk"));
  apply_roster(roster, r);
  const GroupMember m = group_member(r);
  EXPECT_EQ(m.file_name, "ana.krk");
  EXPECT_EQ(m.name, "Ana Conceição");
  EXPECT_EQ(m.group, "9A");
  EXPECT_EQ(m.date, *roster.rows[0].date());
  EXPECT_EQ(m.study_grade, 7);
  ASSERT_EQ(m.best.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(m.best[k].index, r.ranked[k].index);

  // A roster row without a test, and without a name: its archive's.
  const std::vector<GroupMember> missing = members_without_archive(roster, {"ana.krk"}, "9a");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].name, "beto");
  EXPECT_TRUE(missing[0].file_name.empty());
  EXPECT_TRUE(members_without_archive(roster, {"ana.krk"}, "9B").empty());
}

TEST(GroupFileName, AClassBecomesAPlainNameInTheCurrentDirectory) {
  const struct {
    const char* group;
    const char* file;
  } cases[] = {
      {"", "grupo.pdf"},          {"9A", "grupo-9A.pdf"},        {" 9º B ", "grupo-9º_B.pdf"},
      {"../x", "grupo-.._x.pdf"}, {"a/b\x1b", "grupo-a_b_.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(group_file_name(c.group), c.file) << c.group;
}

// The lines of a PDF's text that start with `start`, blanks at their start aside.
std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    line.erase(0, line.find_first_not_of(" \f"));
    if (line.starts_with(start)) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class GroupPdf : public ::testing::Test {
 protected:
  TempDir dir;
  Roster roster;
  void SetUp() override {
    ArchivedTest{.study_grade = 7}.write(dir, "ana.krk");
    ArchivedTest{.sex = 1, .study_grade = 3}.write(dir, "beto.krk");
    ArchivedTest{.will = true, .filtered = true}.write(dir, "caio.krk");
    write_file(dir, "dani.krk", "abc");
    roster = parse_roster(
        "arquivo;nome;turma\n"
        "ana;Ana Conceição;9A\n"
        "beto;Beto\x1b[2J Lima;9B\n"
        "dani;Dani Reis;9A\n"
        "eva;Eva Sem Teste;9A\n");
  }
  ArchiveReport report(const std::string& file) const {
    ArchiveReport r = read_archive_report(dir.file(file));
    apply_roster(roster, r);
    return r;
  }
};

TEST_F(GroupPdf, PicturesAndALinePerStudentByClass) {
  const std::string pdf = group_pdf_of_directory(dir.path(), roster);
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  const std::string text = pdf_text(dir, pdf);
  EXPECT_NE(text.find("Teste vocacional: relatório do grupo"), std::string::npos) << text;
  EXPECT_NE(text.find("3 testes, e 1 arquivo danificado fora dos gráficos; 1 aluno do cadastro sem teste."),
            std::string::npos)
      << text;
  // The chart: the professions of the three lists, most often first, with their count and share.
  std::vector<GroupMember> members;
  for (const char* f : {"ana.krk", "beto.krk", "caio.krk"}) members.push_back(group_member(report(f)));
  const GroupSummary s = summarise_group(members);
  const ProfessionCount& top = s.among_best.front();
  const std::string share =
      std::to_string(top.students) + " (" + std::to_string(std::lround(top.students * 100.0 / 3)) + " %)";
  // Once as the chart's bar, once in the table of its figures that follows it.
  const std::vector<std::string> top_lines = lines_starting(text, top.name);
  ASSERT_EQ(top_lines.size(), 2u) << text;
  EXPECT_TRUE(top_lines[0].ends_with(share)) << top_lines[0];
  std::string figures;  // the columns' blanks as one
  for (const char c : top_lines[1].substr(top.name.size()))
    if (c != ' ' || (!figures.empty() && figures.back() != ' ')) figures += c;
  EXPECT_EQ(figures, std::to_string(top.students) + " " + std::to_string(std::lround(top.students * 100.0 / 3)) + " %");
  EXPECT_NE(text.find("Grau de estudo dos alunos (0 a 9)"), std::string::npos);
  // The classes in order, each student once, with the three best professions.
  const std::size_t nine_a = text.find("Turma 9A: 3 alunos"), nine_b = text.find("Turma 9B: 1 aluno"),
                    without = text.find("Sem turma: 1 aluno");
  ASSERT_NE(nine_a, std::string::npos) << text;
  EXPECT_LT(nine_a, nine_b);
  EXPECT_LT(nine_b, without);
  const struct {
    const char* file;
    std::string name;
    const char* group;
  } students[] = {
      {"ana.krk", "Ana Conceição", "9A"}, {"beto.krk", "Beto\\x1b[2J Lima", "9B"}, {"caio.krk", "caio", "—"}};
  for (const auto& st : students) {
    const ArchiveReport r = report(st.file);
    const std::vector<std::string> lines = lines_starting(text, st.name + " ");
    ASSERT_EQ(lines.size(), 1u) << st.name << "\n" << text;
    const std::string expected =
        std::string(st.group) + " " + date_text(r.date).substr(0, 10) + " " + std::to_string(r.study_grade) + " ";
    std::string line = lines[0].substr(st.name.size());
    std::string squeezed;  // the columns' blanks as one
    for (const char c : line) {
      if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    }
    EXPECT_TRUE(squeezed.starts_with(expected)) << squeezed;
    // A long name goes on in its cell, on the line below.
    const std::size_t at = text.find(lines[0]);
    const std::size_t below = text.find('\n', text.find('\n', at) + 1);
    const std::string cells = text.substr(at, below - at);
    for (std::size_t k = 0; k < 3; ++k) {
      std::istringstream words(profession_name(r.ranked[k]));
      for (std::string word; words >> word;) EXPECT_NE(cells.find(word), std::string::npos) << word << "\n" << cells;
    }
  }
  EXPECT_EQ(lines_starting(text, "Dani Reis ").size(), 1u);
  EXPECT_NE(text.find("dani.krk danificado: arquivo incompleto: 3 bytes"), std::string::npos) << text;
  ASSERT_EQ(lines_starting(text, "Eva Sem Teste ").size(), 1u);
  EXPECT_TRUE(lines_starting(text, "Eva Sem Teste ")[0].ends_with("sem arquivo"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(GroupPdf, OneClassAlone) {
  const std::string text = pdf_text(dir, group_pdf_of_directory(dir.path(), roster, "9a"));
  EXPECT_NE(text.find("Teste vocacional: relatório da turma 9a"), std::string::npos) << text;
  EXPECT_NE(text.find("1 teste, e 1 arquivo danificado fora dos gráficos; 1 aluno do cadastro sem teste."),
            std::string::npos)
      << text;
  for (const char* in : {"Ana Conceição ", "Dani Reis ", "Eva Sem Teste "})
    EXPECT_EQ(lines_starting(text, in).size(), 1u) << in;
  for (const char* out : {"Beto", "caio "}) EXPECT_TRUE(lines_starting(text, out).empty()) << out;
}

// A school's report is longer than what the writer keeps in memory: it
// goes through a file and comes back whole, tagged, its language set, its
// table of objects sound, and its students' lines given up as they are drawn.
TEST(GroupPdfPages, ASchoolsReportComesBackWholeFromItsFile) {
  TempDir dir;
  std::vector<GroupMember> members;
  for (int k = 1; k <= 6000; ++k)
    members.push_back(student("aluno" + std::to_string(k), "", k % 10, {k % 100 + 1, (k + 7) % 100 + 1}));
  GroupSummary summary = summarise_group(members);
  // One time for both, so that a minute passing between them changes nothing.
  const GroupTitle title{"/escola", "", std::time(nullptr)};
  const std::string copied = group_pdf(summary, title);
  EXPECT_EQ(summary.classes.at(0).members.back().name, "aluno6000") << "a summary lent is left as it was";
  const std::string pdf = group_pdf(std::move(summary), title);
  ASSERT_GT(pdf.size(), PdfScratch::kInMemory);
  EXPECT_EQ(pdf.size(), copied.size());
  write_file(dir, "escola.pdf", pdf);
  auto output = [](const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  };
  const std::string check = output("qpdf --check '" + dir.file("escola.pdf") + "' 2>&1; echo status $?");
  EXPECT_TRUE(check.ends_with("status 0\n")) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  EXPECT_NE(output("pdfinfo '" + dir.file("escola.pdf") + "'").find("Tagged:          yes"), std::string::npos);
  EXPECT_NE(pdf.find("/Lang (pt-BR)"), std::string::npos);
  const std::string text = pdf_text(dir, pdf);
  for (const char* name : {"aluno1 ", "aluno3000 ", "aluno6000 "})
    EXPECT_EQ(lines_starting(text, name).size(), 1u) << name;
}

TEST(GroupPdfPages, ALongClassGoesOnWithItsHeadingAndTheColumnsAgain) {
  TempDir dir;
  std::vector<GroupMember> members;
  for (int k = 1; k <= 150; ++k) members.push_back(student("aluno" + std::to_string(k), "9A", k % 10, {k % 100 + 1}));
  const std::string text = pdf_text(dir, group_pdf(summarise_group(members), {"/escola", "9A"}));
  std::vector<std::string> pages;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\f', at), text.size());
    pages.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(pages.size(), 3u);
  // The pages after the one where the class begins.
  std::size_t first = 0;
  while (first < pages.size() && lines_starting(pages[first], "Turma 9A: 150 alunos").empty()) ++first;
  ASSERT_LT(first + 2, pages.size());
  for (std::size_t p = first + 1; p < pages.size(); ++p) {
    EXPECT_EQ(lines_starting(pages[p], "Turma 9A (continuação)").size(), 1u) << p;
    EXPECT_EQ(lines_starting(pages[p], "Nome ").size(), 1u) << p;
    EXPECT_NE(pages[p].find("Teste vocacional: turma 9A de /escola · página " + std::to_string(p + 1)),
              std::string::npos);
  }
  for (int k = 1; k <= 150; ++k) EXPECT_EQ(lines_starting(text, "aluno" + std::to_string(k) + " ").size(), 1u) << k;
}

TEST(GroupPdfPages, AClassTableThatFitsAPageStaysWhole) {
  TempDir dir;
  // Two classes of 30 below the charts: neither fits what is left of the
  // first pages, each fits a page of its own.
  std::vector<GroupMember> members;
  for (int k = 1; k <= 30; ++k) members.push_back(student("ana" + std::to_string(k), "9A", k % 10, {k % 50 + 1}));
  for (int k = 1; k <= 30; ++k) members.push_back(student("beto" + std::to_string(k), "9B", k % 10, {k % 50 + 1}));
  const std::string text = pdf_text(dir, group_pdf(summarise_group(members), {"escola", ""}));
  std::vector<std::string> pages;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\f', at), text.size());
    pages.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const char* group : {"9A", "9B"}) {
    const std::string prefix = group == std::string("9A") ? "ana" : "beto";
    int pages_holding = 0;
    for (const std::string& page : pages) {
      int rows = 0;
      for (int k = 1; k <= 30; ++k) rows += !lines_starting(page, prefix + std::to_string(k) + " ").empty();
      if (rows == 0) continue;
      ++pages_holding;
      EXPECT_EQ(rows, 30) << group;
      EXPECT_EQ(lines_starting(page, std::string("Turma ") + group + ": 30 alunos").size(), 1u) << page;
    }
    EXPECT_EQ(pages_holding, 1) << group;
  }
  EXPECT_EQ(text.find("(continuação)"), std::string::npos);
}

TEST(GroupPdfPages, TheDirectoryIsNamedWithoutTheMachinesPath) {
  TempDir dir;
  const std::filesystem::path classes = std::filesystem::path(dir.path()) / "turmas-2026";
  std::filesystem::create_directory(classes);
  EXPECT_EQ(shown_directory(classes), "turmas-2026");
  EXPECT_EQ(shown_directory(classes / ""), "turmas-2026");
  EXPECT_EQ(shown_directory(classes / "." / ".."), std::filesystem::path(dir.path()).filename().string());
  const std::string text = pdf_text(dir, group_pdf_of_directory(classes, Roster{}));
  EXPECT_NE(text.find("Diretório: turmas-2026 "), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find(dir.path()), std::string::npos) << "the machine's path is shown";
}

TEST(GroupPdfPages, AnEmptyGroupStillGivesAReport) {
  TempDir dir;
  const std::string text = pdf_text(dir, group_pdf(summarise_group({}), {"/vazio", ""}));
  for (const char* expected : {"0 testes.", "Nenhuma profissão classificada.", "Nenhum teste arquivado."})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
