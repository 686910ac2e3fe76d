#include "reports/pdf_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "reports/group_report.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "school/roster.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

TEST(PdfReport, TextReadsBackWithTheNamesAndPercentages) {
  TempDir dir;
  ArchivedTest{.study_grade = 7}.write(dir, "joão2.krk");
  const ArchiveReport r = read_archive_report(dir.file("joão2.krk"));
  const std::string pdf = pdf_report(r);
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  const std::string text = pdf_text(dir, pdf);
  ASSERT_FALSE(text.empty());
  for (const std::string& expected : {std::string("joão2"), std::string("Grau de estudo: 7"), std::string("Capacidade"),
                                      std::string("Aluno Razoavel. Pouca"), std::string("Superior (Sup)"),
                                      std::string("Secundário (Sec)"), std::string("Lista completa")})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // The chart on the first page names the twenty best with their percentages.
  const std::string first_page = text.substr(0, text.find('\f'));
  for (std::size_t k = 0; k < 20; ++k) {
    const RankedProfession& p = r.ranked[k];
    const std::size_t at = first_page.find(std::to_string(p.rank) + ". " + profession_label(p) + " ");
    ASSERT_NE(at, std::string::npos) << profession_label(p);
    std::string line = first_page.substr(at, first_page.find('\n', at) - at);
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_TRUE(line.ends_with(" " + percent_text(p.percent))) << line;
  }
  // And the full list holds every ranked one.
  for (const RankedProfession& p : r.ranked) EXPECT_NE(text.rfind(profession_label(p)), std::string::npos) << p.rank;
  // The reasons against the list's mean, the signs, and the glossary alone on the last page.
  for (const char* expected : {"da média da lista", "diante do 2º lugar: ", "Sinais nas respostas"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  const std::size_t last_break = text.rfind('\f', text.size() - 2);
  const std::string last_page = text.substr(last_break == std::string::npos ? 0 : last_break);
  EXPECT_NE(last_page.find("Glossário"), std::string::npos) << last_page;
  EXPECT_NE(last_page.find("sucesso %"), std::string::npos) << last_page;
  EXPECT_EQ(last_page.find("Lista completa"), std::string::npos) << last_page;
}

TEST(PdfReport, DamagedArchiveSaysWhatIsWrong) {
  TempDir dir;
  write_file(dir, "x.krk", "abc");
  const std::string text = pdf_text(dir, pdf_report(read_archive_report(dir.file("x.krk"))));
  EXPECT_NE(text.find("arquivo incompleto: 3 bytes"), std::string::npos) << text;
}

TEST(PdfReport, ANameThatIsNotUtf8IsShownEscapedNotBlank) {
  TempDir dir;
  const std::string file = "jo\xe3o\x1b[2J.krk";  // Latin-1, and a control
  ArchivedTest{}.write(dir, file);
  const std::string text = pdf_text(dir, pdf_report(read_archive_report(dir.file(file))));
  EXPECT_NE(text.find("Nome: jo\\xe3o\\x1b[2J "), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("Teste vocacional de jo\\xe3o\\x1b[2J (jo\\xe3o\\x1b[2J.krk)"), std::string::npos);
}

}  // namespace

namespace {

// Every PDF of the tool is tagged for a screen reader, with a title, an
// author and its language, and each chart is followed by its figures.
TEST(PdfTags, EveryPdfIsTaggedWithTitleAuthorAndLanguage) {
  TempDir dir;
  ArchivedTest{.study_grade = 3}.write(dir, "ana.krk");
  write_file(dir, "x.krk", "abc");
  const ArchiveReport ana = read_archive_report(dir.file("ana.krk"));
  const struct {
    const char* what;
    std::string pdf;
    const char* title;
    std::vector<const char*> tags;
    int charts;  // each followed by "Os números do gráfico:"
  } cases[] = {
      {"student", pdf_report(ana), "Teste vocacional de ana", {"H1", "H2", "H3", "P", "Table", "TR", "TH", "TD"}, 1},
      {"damaged", pdf_report(read_archive_report(dir.file("x.krk"))), "Teste vocacional de x", {"H1", "P"}, 0},
      {"class",
       group_pdf_of_directory(dir.path(), Roster{}),
       "Teste vocacional: relatório do grupo",
       {"H1", "H2", "P", "Table", "TR", "TH", "TD"},
       2},
  };
  for (const auto& c : cases) {
    write_file(dir, "saida.pdf", c.pdf);
    const std::string info = command_output("pdfinfo '" + dir.file("saida.pdf") + "'");
    EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << c.what << "\n" << info;
    EXPECT_NE(info.find(std::string("Title:           ") + c.title + "\n"), std::string::npos) << c.what << info;
    EXPECT_NE(info.find("Author:          tarvelin-relatorio\n"), std::string::npos) << c.what;
    EXPECT_NE(c.pdf.find("/Lang (pt-BR)"), std::string::npos) << c.what;
    // The offsets of the rewritten table are right: qpdf finds nothing to mend.
    const std::string check = command_output("qpdf --check '" + dir.file("saida.pdf") + "' 2>&1; echo status $?");
    EXPECT_TRUE(check.ends_with("status 0\n")) << c.what << "\n" << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << c.what << "\n" << check;
    const std::string structure = command_output("pdfinfo -struct '" + dir.file("saida.pdf") + "'");
    EXPECT_TRUE(structure.starts_with("Document\n")) << c.what << "\n" << structure.substr(0, 200);
    for (const char* tag : c.tags)
      EXPECT_TRUE(std::regex_search(structure, std::regex(std::string("\n *") + tag + "( \\(|\n)")))
          << c.what << ": " << tag;
    const std::string text = pdf_text(dir, c.pdf);
    int figures = 0;
    for (auto at = text.find("Os números do gráfico:"); at != std::string::npos;
         at = text.find("Os números do gráfico:", at + 1))
      ++figures;
    EXPECT_EQ(figures, c.charts) << c.what;
  }
  // The student's PDF says how the grade is made and what it removed, and
  // marks the assessment as the test's own words.
  const std::string text = pdf_text(dir, cases[0].pdf);
  for (const char* expected : {"O grau de estudo", "30 respostas sim/não", "palavras do próprio teste", "Ficaria em",
                               "exige grau de estudo maior", "modo Vontade"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  ASSERT_FALSE(ana.removed_by_grade.empty());
  EXPECT_EQ(ana.will_first.size(), 5u);
}

}  // namespace

namespace {

// A PDF of one revision as cairo lays it out, its table made from where
// each object begins; `after` objects follow the catalogue.
std::string small_pdf(const std::string& catalogue, const std::string& after = "",
                      const std::string& trailer_extra = "") {
  std::vector<std::string> objects{"<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>",
                                   "<< /Type /Page /Parent 1 0 R /MediaBox [ 0 0 595 842 ] >>", catalogue};
  if (!after.empty()) objects.push_back(after);
  std::string pdf = "%PDF-1.5\n%\xb5\xed\xae\xfb\n";
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    at.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t a : at) {
    const std::string n = std::to_string(a);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + "\n   /Root 3 0 R\n" + trailer_extra + ">>\n";
  return pdf + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Where the table says object `n` begins.
std::size_t offset_of(const std::string& pdf, int n) {
  const std::size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  const std::size_t first = pdf.find('\n', pdf.find('\n', xref) + 1) + 1;
  return std::stoul(pdf.substr(first + static_cast<std::size_t>(n) * 20, 10));
}

TEST(PdfLanguage, EntersTheCatalogueAndMovesWhatFollows) {
  const std::string pdf = small_pdf("<< /Type /Catalog /Pages 1 0 R /Names << /X (a >> b) >> >>", "<< /Producer (p) >>",
                                    "   /Info 4 0 R\n");
  const std::string out = with_document_language(pdf, "pt-BR");
  // The dictionary within, and the string holding ">>", are passed over.
  EXPECT_NE(out.find("/Names << /X (a >> b) >>    /Lang (pt-BR)\n>>\nendobj\n4 0 obj"), std::string::npos) << out;
  for (const int n : {1, 2, 3, 4}) EXPECT_EQ(out.compare(offset_of(out, n), 8, std::to_string(n) + " 0 obj\n"), 0) << n;
  const std::size_t xref = std::stoul(out.substr(out.rfind("startxref") + 10));
  EXPECT_EQ(out.compare(xref, 5, "xref\n"), 0);
  // An identifier made from the bytes: the same file, the same one.
  EXPECT_NE(out.find("   /ID [<"), std::string::npos);
  EXPECT_EQ(out, with_document_language(pdf, "pt-BR"));
  EXPECT_NE(with_document_language(pdf, "pt-PT").find("/Lang (pt-PT)"), std::string::npos);
  // What could end the string is written escaped.
  EXPECT_NE(with_document_language(pdf, "x) /Y (").find("/Lang (x\\051\\040\\057Y\\040\\050)"), std::string::npos);

  TempDir dir;
  write_file(dir, "lang.pdf", out);
  const std::string check = command_output("qpdf --check '" + dir.file("lang.pdf") + "' 2>&1; echo status $?");
  EXPECT_TRUE(check.ends_with("status 0\n")) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
}

TEST(PdfLanguage, WhatItCannotFollowIsAnErrorNotAFile) {
  const std::string sound = small_pdf("<< /Type /Catalog /Pages 1 0 R >>");
  const struct {
    const char* what;
    std::string pdf;
  } cases[] = {
      {"not a PDF", "hello"},
      {"empty", ""},
      {"cut short", sound.substr(0, sound.size() / 2)},
      {"no end", sound.substr(0, sound.rfind("%%EOF"))},
      {"startxref past the end", sound.substr(0, sound.rfind("startxref")) + "startxref\n99999\n%%EOF\n"},
      {"table cut", sound.substr(0, sound.find("xref\n") + 12) + sound.substr(sound.find("trailer"))},
      {"a second revision", small_pdf("<< /Type /Catalog /Pages 1 0 R >>", "", "   /Prev 10\n")},
      {"language already set", small_pdf("<< /Type /Catalog /Pages 1 0 R /Lang (en) >>")},
      {"catalogue not closed", small_pdf("<< /Type /Catalog /Pages 1 0 R")},
  };
  for (const auto& c : cases) {
    try {
      const std::string out = with_document_language(c.pdf, "pt-BR");
      ADD_FAILURE() << c.what << ": written\n" << out;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("não foi possível pôr o idioma no PDF: ")) << c.what << e.what();
    }
  }
  EXPECT_NO_THROW(with_document_language(sound, "pt-BR"));
}

}  // namespace
