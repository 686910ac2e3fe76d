#include "reports/letter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "content/catalogue.h"
#include "content/education_levels.h"
#include "reports/readability.h"
#include "reports/text_report.h"
#include "school/archive_files.h"
#include "school/roster.h"
#include "school/tool_state.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

struct LetterCase {
  const char* what;
  ArchivedTest test;
  LetterSender from;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Whether every pixel of the PDF's page, drawn at 50 dpi, is a grey: black
// and white on paper, whatever the printer.
bool only_greys(const TempDir& dir, const std::string& file) {
  const std::string ppm = dir.file("pagina");
  command_output("pdftoppm -r 50 -singlefile '" + file + "' '" + ppm + "'");
  const std::string image = read_file(dir, "pagina.ppm");
  // "P6\n<w> <h>\n255\n" and the pixels' bytes.
  std::size_t at = 0;
  for (int line = 0; line < 3; ++line) at = image.find('\n', at) + 1;
  if (at == 0 || image.size() <= at) return false;
  for (std::size_t k = at; k + 2 < image.size(); k += 3)
    if (image[k] != image[k + 1] || image[k] != image[k + 2]) return false;
  return true;
}

class FamilyLetter : public ::testing::TestWithParam<LetterCase> {
 protected:
  TempDir dir;
  ArchiveReport report() {
    GetParam().test.write(dir, "maria.krk");
    ArchiveReport r = read_archive_report(dir.file("maria.krk"));
    apply_roster(parse_roster("arquivo;nome;turma;data\r\nmaria;Maria Conceição Dias;9.ºB;14/03/2026\r\n"), r);
    return r;
  }
};

TEST_P(FamilyLetter, HoldsWhatAFamilyNeedsAndNothingOfTheCounsellorsWorkingFigures) {
  const ArchiveReport r = report();
  ASSERT_FALSE(r.damage);
  ASSERT_FALSE(r.assessment.empty());
  const LetterSender& from = GetParam().from;
  const Letter letter = family_letter(r, from);
  const std::string text = letter_text(letter);
  for (const char* expected : {"O que o teste perguntou", "As profissões que vieram primeiro", "Não é uma nota",
                               "não decide nada", "antes dos dezoito anos", "condições da família", "formação dos pais",
                               "nunca medem o valor", "Três próximos passos", "Com quem falar"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The main message before everything else, in one sentence; the student named twice.
  EXPECT_LT(text.find(letter.message), text.find(letter.sections.front().heading));
  EXPECT_EQ(prose_counts(letter.message).sentences, 1);
  EXPECT_EQ(occurrences(text, "Maria Conceição Dias"), 2u) << text;
  // The school, when the settings name it, and the test's date at the head.
  EXPECT_EQ(letter.head.back(), "Teste feito em 14 de março de 2026");
  EXPECT_EQ(letter.head.size(), from.school.empty() ? 1u : 2u);
  if (!from.school.empty()) {
    EXPECT_EQ(letter.head.front(), from.school);
  }
  // The first five, each with the education it asks, and the close ones as a group.
  for (std::size_t k = 0; k < 5; ++k) {
    const std::string named = profession_name(r.ranked[k]) + " (";
    const std::size_t at = text.find(named);
    ASSERT_NE(at, std::string::npos) << k << "\n" << text;
    const std::string asks = text.substr(at + named.size(), 9);
    EXPECT_TRUE(asks.starts_with("pede ") || asks.starts_with("não pede")) << asks;
  }
  EXPECT_EQ(text.find("Muito próximas entre si") != std::string::npos, !tied_groups(r).empty());
  const auto steps = std::find_if(letter.sections.begin(), letter.sections.end(),
                                  [](const LetterSection& s) { return s.heading == "Três próximos passos"; });
  ASSERT_NE(steps, letter.sections.end());
  EXPECT_EQ(steps->paragraphs.size(), 3u);
  if (from.counsellor.empty()) {
    EXPECT_NE(text.find("Com a orientação educacional da escola."), std::string::npos);
  } else {
    EXPECT_NE(text.find("Com " + from.counsellor + "."), std::string::npos);
  }
  // Easy to read: the letter's own prose at 50 or more.
  EXPECT_GE(reading_ease(letter_prose(letter)), 50) << letter_prose(letter);

  // No points, places, percentages, catalogue numbers or codes: no digit at all
  // outside the head and the counsellor's own words; no sign and no assessment verdict.
  std::string body = text.substr(text.find(letter.title));
  if (!from.counsellor.empty()) body.erase(body.find(from.counsellor));
  EXPECT_TRUE(std::none_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) << body;
  for (const char* jargon : {"pontos", "%", "índice", "Capacidade", "Vontade", "grau de estudo", "frágil", "firme"})
    EXPECT_EQ(text.find(jargon), std::string::npos) << jargon;
  for (const ReportSign& sign : r.signs) {
    EXPECT_EQ(text.find(sign.code), std::string::npos);
    EXPECT_EQ(text.find(sign.text), std::string::npos);
  }
  const std::string verdict = assessment_paragraph(r.assessment);
  for (std::size_t at = 0; at + 24 <= verdict.size(); at += 12)
    EXPECT_EQ(text.find(verdict.substr(at, 24)), std::string::npos) << verdict.substr(at, 24);

  // One A4 page in black and white, tagged, with a title and the language.
  const std::string pdf = letter_pdf(letter);
  const std::string file = dir.file("carta.pdf");
  write_file(dir, "carta.pdf", pdf);
  const std::string info = command_output("pdfinfo '" + file + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           O teste vocacional de Maria Conceição Dias"), std::string::npos) << info;
  EXPECT_NE(pdf.find("/Lang (pt-BR)"), std::string::npos);
  EXPECT_TRUE(only_greys(dir, file));
  const std::string read_back = pdf_text(dir, pdf);
  EXPECT_NE(read_back.find("Três próximos passos"), std::string::npos) << read_back;
}

// A case built in steps rather than as one aggregate: g++ 12 at -O3 takes
// the archived test's vector inside a braced temporary for uninitialized.
LetterCase letter_case(const char* what, float sex, float study_grade, bool filtered, LetterSender from) {
  LetterCase c{what, {}, std::move(from)};
  c.test.sex = sex;
  c.test.study_grade = study_grade;
  c.test.filtered = filtered;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyLetter,
    ::testing::Values(
        letter_case("low grade, the settings' school and counsellor", 2, 1, false,
                    {"Escola Estadual Rui Barbosa", "Profa. Ana Souza, sala da orientação"}),
        letter_case("high grade, filters, no settings", 2, 8, true, {}),
        letter_case("long contact, a boy", 1, 4, false,
                    {"Escola Municipal de Ensino Fundamental e Médio Professora Maria da Conceição",
                     "Profa. Ana Souza (orientação), telefone (11) 5555-0100, e-mail ana@escola.example"})),
    [](const ::testing::TestParamInfo<LetterCase>& p) { return "case" + std::to_string(p.index); });

RankedProfession listed(int rank, int index, float percent) {
  const EducationLevel& level = education_level(index);
  return {rank,
          index,
          std::string(plain_name(catalogue_rows()[0].head)),
          0,
          percent,
          level.number,
          std::string(level.text)};
}

// A list that asks the primary school alone could read as what the family
// can afford: the letter shows beside it what the answers reach with more
// study, and says that the study answers describe today's conditions.
TEST(FamilyLetterOfPrimarySchoolProfessions, ShowsWhatMoreStudyReaches) {
  ArchiveReport r;
  r.name = "rui";
  r.sex = 1;
  r.date = 1773489600;  // 14 March 2026, midday UTC
  for (const int index : {153, 171, 155, 190, 162})
    r.ranked.push_back(listed(static_cast<int>(r.ranked.size()) + 1, index, 40));
  for (const int index : {33, 39, 111, 43, 133})
    r.will_first.push_back(listed(static_cast<int>(r.will_first.size()) + 1, index, 50));
  const Letter letter = family_letter(r, {});
  const auto reach = std::find_if(letter.sections.begin(), letter.sections.end(), [](const LetterSection& s) {
    return s.heading == "Se puder estudar mais, estas ficam ao alcance";
  });
  ASSERT_NE(reach, letter.sections.end()) << letter_text(letter);
  EXPECT_EQ(reach - letter.sections.begin(), 1) << "right after the list";
  ASSERT_EQ(reach->paragraphs.size(), 5u);
  EXPECT_EQ(reach->paragraphs[0], "Agronomia (pede curso superior).");
  EXPECT_EQ(reach->paragraphs[2], "Programador (pede ensino médio ou curso técnico).");
  EXPECT_NE(reach->after.find("condições da família para estudar"), std::string::npos);
  EXPECT_NE(reach->after.find("isso pode mudar"), std::string::npos);
  EXPECT_NE(reach->after.find("nunca medem o valor dele"), std::string::npos);
  const std::string text = letter_text(letter);
  EXPECT_EQ(occurrences(text, "nunca medem o valor"), 1u) << "said once";
  EXPECT_NE(text.find("Coletor de lixo (pede ensino fundamental)."), std::string::npos) << text;
  EXPECT_GE(reading_ease(letter_prose(letter)), 50) << letter_prose(letter);
  TempDir dir;
  write_file(dir, "carta.pdf", letter_pdf(letter));
  EXPECT_NE(command_output("pdfinfo '" + dir.file("carta.pdf") + "'").find("Pages:           1\n"), std::string::npos);

  // One profession that asks more, and the list reads as it is.
  r.ranked[3] = listed(4, 111, 40);
  const Letter other = family_letter(r, {});
  EXPECT_TRUE(std::none_of(other.sections.begin(), other.sections.end(),
                           [](const LetterSection& s) { return s.heading.starts_with("Se puder estudar mais"); }));
  EXPECT_EQ(occurrences(letter_text(other), "nunca medem o valor"), 1u);
}

// Every letter of a class of generated tests reads easily and fits its page.
TEST(ClassLetters, ReadEasilyEveryOne) {
  TempDir dir;
  command_output(std::string(VOCTEST_BIN_DIR) + "/make_archives 60 '" + dir.path() + "' 11");
  const std::vector<std::filesystem::path> files = archive_files(dir.path());
  ASSERT_EQ(files.size(), 60u);
  std::vector<Letter> letters;
  double lowest = 1000;
  int further = 0;
  for (const auto& f : files) {
    const ArchiveReport r = read_archive_report(f, {.keep_detail = false});
    ASSERT_FALSE(r.damage) << f;
    letters.push_back(family_letter(r, {"Escola Estadual Rui Barbosa", "Marta Lobo, orientação, sala 12"}));
    const double ease = reading_ease(letter_prose(letters.back()));
    EXPECT_GE(ease, 50) << f << "\n" << letter_prose(letters.back());
    lowest = std::min(lowest, ease);
    further += std::any_of(letters.back().sections.begin(), letters.back().sections.end(),
                           [](const LetterSection& s) { return s.heading.starts_with("Se puder estudar mais"); });
  }
  std::cout << "the lowest reading ease of " << files.size() << " letters: " << lowest << "; " << further
            << " show what more study reaches\n";
  // All of them in one PDF, a page each.
  write_file(dir, "cartas.pdf", letters_pdf(letters, "Cartas"));
  EXPECT_NE(command_output("pdfinfo '" + dir.file("cartas.pdf") + "'").find("Pages:           60\n"),
            std::string::npos);
}

TEST(LetterSender, ComesFromTheClassSettings) {
  TempDir dir;
  const LetterSender none = letter_sender(dir.path());
  EXPECT_TRUE(none.school.empty());
  EXPECT_TRUE(none.counsellor.empty());
  const std::filesystem::path settings = open_tool_state_directory(dir.path()) / tool_state::kSettings;
  write_private_file(settings, R"({"escola": "Escola Rui Barbosa", "conselheiro": "Prof. João, ramal 12", "x": 1})");
  const LetterSender from = letter_sender(dir.path());
  EXPECT_EQ(from.school, "Escola Rui Barbosa");
  EXPECT_EQ(from.counsellor, "Prof. João, ramal 12");
  for (const char* bad : {"{\"conselheiro\": ", R"({"conselheiro": 7})", "[1, 2]"}) {
    write_private_file(settings, bad);
    EXPECT_THROW(letter_sender(dir.path()), std::runtime_error) << bad;
  }
}

}  // namespace
