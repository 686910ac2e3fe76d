#include "reports/letter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/text_report.h"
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
  std::string counsellor;
};

class FamilyLetter : public ::testing::TestWithParam<LetterCase> {
 protected:
  TempDir dir;
  ArchiveReport report() {
    GetParam().test.write(dir, "maria.krk");
    ArchiveReport r = read_archive_report(dir.file("maria.krk"));
    apply_roster(parse_roster("arquivo;nome;turma\r\nmaria;Maria Conceição Dias;9.ºB\r\n"), r);
    return r;
  }
};

TEST_P(FamilyLetter, HoldsWhatAFamilyNeedsAndNothingOfTheCounsellorsWorkingFigures) {
  const ArchiveReport r = report();
  ASSERT_FALSE(r.damage);
  ASSERT_FALSE(r.assessment.empty());
  const Letter letter = family_letter(r, GetParam().counsellor);
  const std::string text = letter_text(letter);
  for (const char* expected : {"Maria Conceição Dias", "O que o teste perguntou", "As profissões que vieram primeiro",
                               "Não é uma nota", "não decide nada", "antes dos dezoito anos", "condições da família",
                               "formação dos pais", "Três próximos passos", "Com quem falar"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The first five, each with the education it asks, and the close ones as a group.
  for (std::size_t k = 0; k < 5; ++k) {
    const std::string named = std::string(plain_name(r.ranked[k].name)) + " (";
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
  if (GetParam().counsellor.empty()) {
    EXPECT_NE(text.find("Com a orientação educacional da escola."), std::string::npos);
  } else {
    EXPECT_NE(text.find("Com " + GetParam().counsellor + "."), std::string::npos);
  }

  // No points, places, percentages, catalogue numbers or codes: no digit at all
  // outside the counsellor's own words; no sign and no assessment verdict.
  std::string without_contact = text;
  if (!GetParam().counsellor.empty()) without_contact.erase(without_contact.find(GetParam().counsellor));
  EXPECT_TRUE(std::none_of(without_contact.begin(), without_contact.end(), [](char c) { return c >= '0' && c <= '9'; }))
      << without_contact;
  for (const char* jargon : {"pontos", "%", "índice", "Capacidade", "Vontade", "grau de estudo", "frágil", "firme"})
    EXPECT_EQ(text.find(jargon), std::string::npos) << jargon;
  for (const ReportSign& s : r.signs) {
    EXPECT_EQ(text.find(s.code), std::string::npos);
    EXPECT_EQ(text.find(s.text), std::string::npos);
  }
  const std::string verdict = assessment_paragraph(r.assessment);
  for (std::size_t at = 0; at + 24 <= verdict.size(); at += 12)
    EXPECT_EQ(text.find(verdict.substr(at, 24)), std::string::npos) << verdict.substr(at, 24);

  // One A4 page, tagged, with a title and the language.
  const std::string pdf = letter_pdf(letter);
  const std::string file = dir.file("carta.pdf");
  write_file(dir, "carta.pdf", pdf);
  const std::string info = command_output("pdfinfo '" + file + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           O teste vocacional de Maria Conceição Dias"), std::string::npos) << info;
  EXPECT_NE(pdf.find("/Lang (pt-BR)"), std::string::npos);
  const std::string read_back = pdf_text(dir, pdf);
  EXPECT_NE(read_back.find("Três próximos passos"), std::string::npos) << read_back;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyLetter,
    ::testing::Values(
        LetterCase{"low grade, roster's counsellor", {.study_grade = 1}, "Profa. Ana Souza, sala da orientação"},
        LetterCase{"high grade, filters", {.study_grade = 8, .filtered = true}, ""},
        LetterCase{"long contact",
                   {.study_grade = 4},
                   "Profa. Ana Souza (orientação), telefone (11) 5555-0100, e-mail ana@escola.example"}),
    [](const ::testing::TestParamInfo<LetterCase>& p) { return "case" + std::to_string(p.index); });

TEST(CounsellorSetting, ReadsTheKeyOfTheClassSettings) {
  TempDir dir;
  EXPECT_FALSE(counsellor_setting(dir.path()));
  const std::filesystem::path state = open_tool_state_directory(dir.path());
  const std::filesystem::path settings = state / tool_state::kSettings;
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"conselheiro": "Prof. João, ramal 12"})", "Prof. João, ramal 12"},
      {R"({"outra": 1})", std::nullopt},
      {R"({"conselheiro": 7})", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const Case& c : cases) {
    write_private_file(settings, c.content);
    EXPECT_EQ(counsellor_setting(dir.path()), c.expected) << c.content;
  }
  write_private_file(settings, "{\"conselheiro\": ");
  EXPECT_THROW(counsellor_setting(dir.path()), std::runtime_error);
}

}  // namespace
