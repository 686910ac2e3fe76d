/*
 * Reads back what show_information draws: a first page that waits for a key, then the rest of the
 * text scrolled in below it, with a label in the bottom border that changes colour until a key
 * comes. Without keys the call ends in ScriptExhausted on the first page, and Esc there returns at
 * once. A key queued with a number arrives after that many empty polls, which lets a test choose
 * when the label stops.
 */
#include "questionnaire/information_screen.h"

#include <string>
#include <vector>

#include "tests/questionnaire/questionnaire_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;

namespace {

// The frame stands at columns 4 and 79: 3 + 1 + 74 + 1 + 1 = 80.
const std::string kEmptyFramedRow = "   │" + blanks(74) + "│ ";

class Information : public QuestionnaireTest {};

TEST_F(Information, FirstPage) {
  EXPECT_THROW(show_information(console, state), ScriptExhausted);
  EXPECT_EQ(row(1), blanks(22) + "TESTE VOCACIONAL- TARVELIN-1.1 - INFORMAÇOES" + blanks(14));
  EXPECT_EQ(fg(1, 23), 10);
  EXPECT_EQ(bg(1, 1), 4);
  EXPECT_EQ(bg(1, 80), 4);
  EXPECT_EQ(row(2), blanks(63) + "(Enter: Continua)");
  EXPECT_EQ(fg(2, 64), 0);
  EXPECT_EQ(row(3), blanks(80));
  // Appended piece by piece, because the line character takes several bytes in UTF-8 and
  // std::string(n, c) repeats a single char.
  std::string rule;
  for (int i = 0; i < 74; ++i) rule += "─";
  EXPECT_EQ(row(4), "   ┌" + rule + "┐ ");
  EXPECT_EQ(fg(4, 4), 1);
  EXPECT_EQ(bg(4, 4), 7);
  EXPECT_EQ(row(5), kEmptyFramedRow);
  EXPECT_EQ(row(6), "   │--------PRINCIPIO BASICO: <Ninguém nasce para uma única profissão>--------│ ");
  EXPECT_EQ(fg(6, 5), 11);
  EXPECT_EQ(bg(6, 78), 2);
  EXPECT_EQ(fg(6, 79), 1);
  EXPECT_EQ(bg(6, 79), 7);
  EXPECT_EQ(row(7), kEmptyFramedRow);
  EXPECT_EQ(row(8), "   │    Este teste consiste em fornecer as chances de sucesso possiveis de se-│ ");
  EXPECT_EQ(row(23), "   │(são mais de 18 milhões de cálculos). Existe  opção de se escolher a CAPA-│ ");
  EXPECT_EQ(row(24), blanks(80));
  EXPECT_EQ(console.cursor_row(), 24);
  ASSERT_FALSE(platform.tones.empty());
  EXPECT_EQ(platform.tones[0].frequency, 3000);
}

TEST_F(Information, EscOnTheFirstPageReturnsAtOnce) {
  platform.press("\x1b");
  show_information(console, state);
  EXPECT_EQ(text(23, 4, 10), "│(são mais");
  EXPECT_EQ(row(24), blanks(80));
  EXPECT_EQ(platform.tones.size(), 2u);  // the page's tone and the click
  EXPECT_EQ(platform.keys_left(), 0u);
}

TEST_F(Information, FinalScreen) {
  platform.press(" ");
  platform.press("x", 10);
  show_information(console, state);
  // The last two lines of the first page have moved up to rows 1 and 2.
  EXPECT_EQ(row(1), "   │dendo da idade do seu computador o processamento poderá ser muito demorado│ ");
  EXPECT_EQ(row(2), "   │(são mais de 18 milhões de cálculos). Existe  opção de se escolher a CAPA-│ ");
  // Row 23 has become row 2, a shift of 21 rows, so the new text starts on row 3 and completes the
  // word cut at CAPA-.
  EXPECT_EQ(row(3), "   │CIDADE DE ESTUDO ou o DESEJO DE ESTUDO que nem sempre serão os mesmos  por│ ");
  EXPECT_EQ(row(11), "   │Especializações ou trabalhos pouco conhecidos, raros e ou pouco desejados.│ ");
  EXPECT_EQ(row(12), kEmptyFramedRow);
  EXPECT_EQ(row(13), "   │    Lembresse que este é um sistema frio e nunca irá substituir um especi-│ ");
  EXPECT_EQ(row(19), "   │postas pouco positivas para a opção desejada e redefinir o seu  verdadeiro│ ");
  EXPECT_EQ(row(22), "   │de pensar sobre as opções inclusas no porcentual.   Não ligue se há muitas│ ");
  EXPECT_EQ(row(23), "   │perguntas repetidas: são propositais. Não estão ai a toa.                 │ ");
  std::string rule;
  // The label interrupts the border: 55 + 12 + 7 = 74 columns, the inner width of the frame.
  for (int i = 0; i < 55; ++i) rule += "─";
  EXPECT_EQ(text(24, 1, 59), "   └" + rule);
  EXPECT_EQ(text(24, 60, 12), "( Lorvanes )");
  EXPECT_EQ(text(24, 72, 9), "───────┘ ");
  EXPECT_EQ(bg(24, 60), 7);
  EXPECT_EQ(row(25), blanks(80));
  EXPECT_EQ(platform.keys_left(), 0u);
}

// Odd drawings from the third on are yellow (14). The even ones change colour in steps of 5000:
// 5002 still has 0, 5004 has 1 and 10004 has 2. After 15, still there at 80002, comes 8 and not 0.
struct LabelCase {
  long drawing;  // the drawing at whose poll the key comes
  int colour;
};

TEST_F(Information, LabelAlternatesYellowWithTheCycleColour) {
  const std::vector<LabelCase> cases = {
      {1, 0}, {2, 0}, {3, 14}, {4, 0}, {5002, 0}, {5003, 14}, {5004, 1}, {10004, 2}, {80002, 15}, {80004, 8},
  };
  for (const LabelCase& c : cases) {
    platform.press("\r");
    // The label is drawn before each poll, so drawing n is the last one after n - 1 empty polls: 0
    // in the first case, 80003 in the last.
    platform.press("x", c.drawing - 1);
    show_information(console, state);
    EXPECT_EQ(fg(24, 65), c.colour) << "drawing " << c.drawing;
    EXPECT_EQ(text(24, 60, 12), "( Lorvanes )");
  }
}

}  // namespace
