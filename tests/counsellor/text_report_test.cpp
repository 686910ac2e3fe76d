/*
 * Checks how assessment_paragraph turns the short lines of a screen text into one flowing
 * paragraph. Most inputs are the real texts from kAssessmentTexts, so an edit to those texts can
 * break these expectations too.
 */
#include "counsellor/text_report.h"

#include <gtest/gtest.h>

#include <string>

#include "content/assessment_texts.h"

namespace {

// The grade is used directly as an index, so it must be one the table has. Every line gets a
// newline, the last one included.
std::string lines_of(int grade) {
  std::string text;
  for (std::string_view line : kAssessmentTexts[static_cast<std::size_t>(grade)]) text += std::string(line) + "\n";
  return text;
}

TEST(AssessmentParagraph, JoinsTheScreensLinesAndHyphens) {
  struct Case {
    std::string lines;
    std::string paragraph;
  };
  for (const Case& c : {
           // Only the line joins change: the blank before the full stop, after "fraquissimo)", is
           // expected to stay.
           Case{lines_of(2),
                "Aluno muito fraco com pouca chance de terminar faculdade. Com alguma sorte entra numa "
                "faculdade particular (curso fraquissimo) . Chance de muita repetência"},
           // Indented lines, a hyphen inside a line kept, a trailing blank.
           Case{lines_of(8),
                "Aluno Bom / Boa chance de entrar/passar numa Universidade Pública e num bom curso. "
                "Terminará facilmente o curso"},
           Case{lines_of(3),
                "Aluno Fraco. Vai sofrer muito para terminar a faculdade. Nem entra em Universidade "
                "Pública. Entra em cursos muito fracos-particulares. Chance de repetência"},
           Case{"", ""}, Case{"a última-", "a última-"},  // a hyphen with nothing after it stays
       }) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(assessment_paragraph(c.lines), c.paragraph);
  }
}

}  // namespace
