// The codes handed out: the CSV's header and cells, the sheet of slips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "lab/web/codes_sheet.h"
#include "tests/support/command_output.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::lab;

namespace {

using ::testing::HasSubstr;

// A cell that begins with "=" gets an apostrophe in front, so that a spreadsheet takes it as text.
// Cells holding a semicolon or a quote are quoted, with inner quotes doubled.
TEST(CodesSheet, CsvHasItsHeaderAndNoCellRunsAsAFormula) {
  const std::string csv =
      codes_csv({{"ana9a", "Ana Souza", "9A", "ABCD2345"}, {"=cmd", "Silva; \"Zé\"", "9.ºB", "WXYZ6789"}});
  EXPECT_EQ(csv,
            "arquivo;nome;turma;codigo\r\n"
            "ana9a;Ana Souza;9A;ABCD2345\r\n"
            "\"'=cmd\";\"Silva; \"\"Zé\"\"\";9.ºB;WXYZ6789\r\n");
  // Without slips the header still comes out.
  EXPECT_EQ(codes_csv({}), "arquivo;nome;turma;codigo\r\n");
}

TEST(CodesSheet, EachSlipShowsNameClassCodeAndAddressTenToAPage) {
  std::vector<CodeSlip> slips;
  // Twelve slips at ten to a page put numbers 11 and 12 on the second page.
  for (int i = 1; i <= 12; ++i)
    slips.push_back(
        {"a" + std::to_string(i), "Aluno Número " + std::to_string(i), "9A", "ABCD" + std::to_string(2000 + i)});
  const std::string pdf = codes_pdf(slips, "http://192.168.0.10:8851/");
  // With position 0, rfind tests only whether the text begins so.
  ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
  TempDir dir;
  std::ofstream(dir.file("c.pdf"), std::ios::binary) << pdf;
  // Reads the pages back as text: -f and -l choose the first and last page, and "-" sends the
  // result to standard output.
  auto text_of = [&](const std::string& args) {
    return command_output("pdftotext -layout " + args + " " + dir.file("c.pdf") + " - 2>/dev/null");
  };
  const std::string first = text_of("-f 1 -l 1");
  const std::string second = text_of("-f 2 -l 2");
  EXPECT_THAT(first, HasSubstr("Aluno Número 10"));
  EXPECT_THAT(first, HasSubstr("ABCD 2001"));
  EXPECT_THAT(first, HasSubstr("http://192.168.0.10:8851/"));
  EXPECT_THAT(first, HasSubstr("Turma: 9A"));
  EXPECT_THAT(first, ::testing::Not(HasSubstr("Aluno Número 11")));
  EXPECT_THAT(second, HasSubstr("Aluno Número 12"));
  EXPECT_EQ(printed_code("ABCD2345"), "ABCD 2345");
}

}  // namespace
