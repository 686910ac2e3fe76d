/*
 * Checks a report's PDF through the text that reads back out of its pages. Each test writes a file
 * into its own TempDir, loads it with read_archive_report, renders it with pdf_report and turns
 * the pages into text with pdf_text. The inputs are a good archive, a damaged one and one whose
 * file name is not UTF-8.
 */
#include "counsellor/pdf_report.h"

#include <gtest/gtest.h>

#include <string>

#include "counsellor/text_report.h"
#include "tests/counsellor/counsellor_fixture.h"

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
  // The loop indexes the list directly, so the report must hold at least twenty ranked entries.
  for (std::size_t k = 0; k < 20; ++k) {
    const RankedProfession& p = r.ranked[k];
    const std::size_t at = first_page.find(std::to_string(p.rank) + ". " + profession_name(p) + " ");
    ASSERT_NE(at, std::string::npos) << profession_name(p);
    // If no newline follows, the count is still huge and substr stops at the end of the page.
    std::string line = first_page.substr(at, first_page.find('\n', at) - at);
    // Padding goes first, because the percentage has to be the very end of the line.
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_TRUE(line.ends_with(" " + percent_text(p.percent))) << line;
  }
  // And the full list holds every ranked one.
  for (const RankedProfession& p : r.ranked) EXPECT_NE(text.rfind(profession_name(p)), std::string::npos) << p.rank;
  // The reasons against the list's mean, the signs, and the glossary alone on the last page.
  for (const char* expected : {"da média da lista", "diante do 2º lugar: ", "Sinais nas respostas"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // Starting at size - 2 steps over a form feed that closes the text; found there, it would leave
  // a last page with nothing on it.
  const std::size_t last_break = text.rfind('\f', text.size() - 2);
  const std::string last_page = text.substr(last_break == std::string::npos ? 0 : last_break);
  EXPECT_NE(last_page.find("Glossário"), std::string::npos) << last_page;
  EXPECT_NE(last_page.find("sucesso %"), std::string::npos) << last_page;
  EXPECT_EQ(last_page.find("Lista completa"), std::string::npos) << last_page;
}

TEST(PdfReport, DamagedArchiveSaysWhatIsWrong) {
  TempDir dir;
  write_file(dir, "x.krk", "abc");
  // A damaged archive still yields a report, and its problem is printed; the 3 bytes are the
  // length of "abc".
  const std::string text = pdf_text(dir, pdf_report(read_archive_report(dir.file("x.krk"))));
  EXPECT_NE(text.find("arquivo incompleto: 3 bytes"), std::string::npos) << text;
}

TEST(PdfReport, ANameThatIsNotUtf8IsShownEscapedNotBlank) {
  TempDir dir;
  // The byte e3 opens a three-byte UTF-8 sequence, but a plain "o" follows, so the name cannot be
  // decoded.
  const std::string file = "jo\xe3o\x1b[2J.krk";  // Latin-1, and a control
  ArchivedTest{}.write(dir, file);
  const std::string text = pdf_text(dir, pdf_report(read_archive_report(dir.file(file))));
  EXPECT_NE(text.find("Nome: jo\\xe3o\\x1b[2J "), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("Teste vocacional de jo\\xe3o\\x1b[2J (jo\\xe3o\\x1b[2J.krk)"), std::string::npos);
}

}  // namespace
