/*
 * Scripted keys are fed to the rating prompt and the yes/no prompt on a headless console, and the
 * screen cells, the answers kept in the state and the tones played are then checked. Keys have to
 * be queued before the prompt is called. Where a test queues none, the prompt draws itself and
 * throws ScriptExhausted, which freezes the screen for inspection. Console, platform and state
 * come from the fixture and live through a whole test, so loops over cases reset what they
 * compare.
 */
#include "questionnaire/rating_prompt.h"
#include "common/program.h"

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "common/keys.h"
#include "tests/questionnaire/questionnaire_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;

namespace {

struct KeyCase {
  std::string key;
  bool digit;
};

// "/" and ":" are the ASCII neighbours of "0" and "9", so a range that is one too wide fails here.
// The empty key must be refused without relying on a first character, and "\x87" is negative where
// char is signed.
TEST(DigitKey, OnlyTheTenDigitsQualify) {
  const std::vector<KeyCase> cases = {
      {"0", true},
      {"5", true},
      {"9", true},
      {"/", false},
      {":", false},
      {"a", false},
      {"\r", false},
      {"\x1b", false},
      {"", false},
      {std::string(kUp), false},
      {std::string(kF1), false},
      {"\x87", false},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(is_digit_key(c.key), c.digit) << "key " << c.key;
}

class RateQuestion : public QuestionnaireTest {
 protected:
  // As the caller leaves it: question text printed on row 3.
  void rate(int q) {
    console.move_cursor(4, 1);
    rate_question(console, state, q);
  }
};

TEST_F(RateQuestion, DetailedScaleScreen) {
  // No key: the scale stays on the screen.
  console.move_cursor(4, 1);
  EXPECT_THROW(rate_question(console, state, 12), ScriptExhausted);

  EXPECT_EQ(text(5, 1, 80), blanks(80));
  EXPECT_EQ(bg(5, 1), 0);
  EXPECT_EQ(text(7, 3, 71), "Qual o Conjunto de Itens Abaixo Representa Melhor Sua Resposta: (0 a 9)");
  EXPECT_EQ(fg(7, 3), 15);
  EXPECT_EQ(bg(7, 1), 7);
  EXPECT_EQ(row(9), "┌───┬──────────┬─────────────┬─────────────────┬──────────────────┬────────────┐");
  EXPECT_EQ(row(10), "│ 9-│Muito     │Demais       │Excelente/Ótimo  │Especialista      │Sou o Melhor│");
  EXPECT_EQ(row(14), "│ 5-│Regular   │Sofrível     │Com algum esforço│Alguns Problemas  │Dá Trabalho │");
  EXPECT_EQ(row(19), "│ 0-│Nunca     │Impossível   │Nem pensar       │Péssimo/Esqueça   │Nem Quero   │");
  EXPECT_EQ(row(20), "└───┴──────────┴─────────────┴─────────────────┴──────────────────┴────────────┘");
  // Index 0 is level 9, because the table runs downwards: i = 4 is screen row 14, level 5. Text
  // colours repeat every three rows and backgrounds every two.
  const int level_fg[] = {1, 4, 0, 1, 4, 0, 1, 4, 0, 1};
  const int level_bg[] = {3, 7, 3, 7, 3, 7, 3, 7, 3, 7};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(fg(10 + i, 40), level_fg[i]) << "level " << 9 - i;
    EXPECT_EQ(bg(10 + i, 80), level_bg[i]) << "level " << 9 - i;
  }
  EXPECT_EQ(fg(9, 1), 1);
  EXPECT_EQ(bg(20, 80), 7);
  for (int r = 21; r <= 25; ++r) EXPECT_EQ(bg(r, 40), 0) << r;
  // 0xD9 is "┘" in code page 850, read raw from the last cell of the screen. Had writing there
  // scrolled the screen, the corner would now stand on row 24.
  EXPECT_EQ(console.screen().at(25, 80).ch, 0xD9);
}

TEST_F(RateQuestion, RapidPanelScreen) {
  state.analysis_mode = 1;
  console.move_cursor(4, 1);
  EXPECT_THROW(rate_question(console, state, 20), ScriptExhausted);
  EXPECT_EQ(text(14, 34, 18), " S: Sim    N: Nao ");
  EXPECT_EQ(fg(14, 34), 11);
  EXPECT_EQ(bg(14, 34), 1);
  EXPECT_EQ(bg(5, 1), 0);   // outer black frame
  EXPECT_EQ(bg(6, 3), 1);   // blue
  EXPECT_EQ(bg(7, 5), 7);   // white
  EXPECT_EQ(bg(9, 23), 0);  // shadow of the panel
  EXPECT_EQ(fg(10, 25), 1);
  EXPECT_EQ(bg(19, 60), 2);  // panel
  EXPECT_EQ(text(10, 25, 2), "┌─");
}

// This question takes a level from 1 to 3 even in rapid analysis and refuses S and N, so the panel
// is drawn in its colour 2 but without the S/N hint.
TEST_F(RateQuestion, SchoolLevelInRapidAnalysisHasNoPanelText) {
  state.analysis_mode = 1;
  console.move_cursor(4, 1);
  EXPECT_THROW(rate_question(console, state, kSchoolLevelQuestion), ScriptExhausted);
  EXPECT_EQ(text(14, 34, 18), blanks(18));
  EXPECT_EQ(bg(14, 34), 2);
}

struct AnswerCase {
  float analysis_mode;
  int q;
  std::vector<std::string> keys;  // refused keys first, the accepted one last
  float rating;
  float school_level;  // -1: untouched
};

// Three key sets are covered: digits 0 to 9 in detailed analysis; S, N and 5 in rapid analysis,
// stored as 9, 0 and 5; and 1 to 3 for the school level in both. In the fifth row 7, Enter, 0 and
// x are refused before s gives 9. The school level must also reach its own slot, which other
// questions leave at -1.
TEST_F(RateQuestion, KeyTables) {
  const std::vector<AnswerCase> cases = {
      {0, 1, {"0"}, 0, -1},
      {0, 1, {"S", "\r", std::string(kUp), "/", ":", "9"}, 9, -1},
      {0, 60, {"x", " ", "4"}, 4, -1},
      {1, 1, {"5"}, 5, -1},
      {1, 1, {"7", "\r", "0", "x", "s"}, 9, -1},
      {1, 1, {"S"}, 9, -1},
      {1, 1, {"n"}, 0, -1},
      {1, 1, {"N"}, 0, -1},
      {0, kSchoolLevelQuestion, {"4", "0", "9", "\r", "2"}, 2, 2},
      {0, kSchoolLevelQuestion, {"1"}, 1, 1},
      {1, kSchoolLevelQuestion, {"S", "N", "5", "0", "3"}, 3, 3},
      {1, kSchoolLevelQuestion, {"1"}, 1, 1},
  };
  for (const AnswerCase& c : cases) {
    state.analysis_mode = c.analysis_mode;
    // No case expects 6, and no key yields -1, so a value the prompt failed to write cannot pass
    // for a right answer.
    state.current_answer = 6;  // a previous question's answer
    state.rating(c.q) = -1;
    state.rating(kSchoolLevelSlot) = -1;
    for (const std::string& key : c.keys) platform.press(key);
    rate(c.q);
    EXPECT_EQ(state.rating(c.q), c.rating) << "mode " << c.analysis_mode << " q " << c.q << " last " << c.keys.back();
    EXPECT_EQ(state.current_answer, c.rating);
    EXPECT_EQ(state.rating(kSchoolLevelSlot), c.school_level) << "q " << c.q << " last " << c.keys.back();
    // A key accepted too early would leave the rest of its row in the queue, where the next case
    // would read them.
    EXPECT_EQ(platform.keys_left(), 0u);
  }
}

// Three keys give one tone, the one for the accepted "3"; ask_yes_no differs, since there refusals
// sound too.
TEST_F(RateQuestion, RefusedKeysAreSilent) {
  platform.press("x");
  platform.press("\r");
  platform.press("3");
  rate(5);
  ASSERT_EQ(platform.tones.size(), 1u);
  EXPECT_EQ(platform.tones[0].frequency, 100);
  EXPECT_NEAR(platform.tones[0].seconds, 1 / 18.2, 1e-9);
}

TEST_F(RateQuestion, NextScreenAfterTheFirstQuestion) {
  platform.press("1");
  rate(1);
  // The counter shows the questions still to come, 180 - 1 = 179 here. Its field starts at column
  // 73: 19 blanks, 44 characters of title and 9 blanks come before it.
  EXPECT_EQ(row(1), blanks(19) + "TESTE VOCACIONAL: PROFISSOES - TARVELIN 1.1-" + blanks(9) + "R: 179  ");
  EXPECT_EQ(fg(1, 20), 14);
  EXPECT_EQ(fg(1, 48), 10);
  EXPECT_EQ(fg(1, 73), 14);
  for (int col : {1, 64, 80}) EXPECT_EQ(bg(1, col), 1) << col;
  EXPECT_EQ(row(2), blanks(80));
  EXPECT_EQ(bg(2, 40), 7);
  EXPECT_EQ(row(3), blanks(80));
  for (int col : {1, 80}) EXPECT_EQ(bg(3, col), 4) << col;
  // The scale must be wiped completely, and the cursor and colours left on the red band of row 3,
  // ready for the next question's text.
  for (int r = 4; r <= 25; ++r) EXPECT_EQ(row(r), blanks(80)) << r;
  EXPECT_EQ(console.cursor_row(), 3);
  EXPECT_EQ(console.cursor_col(), 2);
  EXPECT_EQ(console.foreground(), 14);
  EXPECT_EQ(console.background(), 4);
}

TEST_F(RateQuestion, CounterAfterTheLastQuestion) {
  platform.press("1");
  rate(kAptitudeQuestions);
  EXPECT_EQ(text(1, 73, 8), "R: 0    ");
  EXPECT_EQ(bg(1, 79), 1);
}

// With a sound base of 0 the tone is still requested, but at frequency 0.
TEST_F(RateQuestion, SilentWithTheSoundOff) {
  state.sound_base = 0;
  platform.press("1");
  rate(3);
  ASSERT_EQ(platform.tones.size(), 1u);
  EXPECT_EQ(platform.tones[0].frequency, 0);
}

class AskYesNo : public QuestionnaireTest {
 protected:
  AskYesNo() {
    state.window_row = 7;
    state.window_col = 36;
  }
};

// Polarity 1 credits the weight to the favourable sum on S, polarity 2 on N; the other key credits
// the unfavourable sum.
struct YesNoCase {
  int polarity;
  std::string key;
  float favourable, unfavourable;
};

TEST_F(AskYesNo, PolarityDecidesTheSide) {
  const std::vector<YesNoCase> cases = {
      {1, "S", 7, 0}, {1, "s", 7, 0}, {1, "N", 0, 7}, {1, "n", 0, 7},
      {2, "S", 0, 7}, {2, "s", 0, 7}, {2, "N", 7, 0}, {2, "n", 7, 0},
  };
  for (const YesNoCase& c : cases) {
    state.study_sums.favourable = 0;
    state.study_sums.unfavourable = 0;
    platform.press(c.key);
    ask_yes_no(console, state, c.polarity, 7);
    EXPECT_EQ(state.study_sums.favourable, c.favourable) << c.polarity << c.key;
    EXPECT_EQ(state.study_sums.unfavourable, c.unfavourable) << c.polarity << c.key;
  }
  // The sums are cleared for each case but the count is not, so eight answers add up to 8.
  EXPECT_EQ(state.answer_count, 8);
}

TEST_F(AskYesNo, RefusedKeysClickAndWait) {
  for (const std::string& key : {std::string("x"), std::string("\r"), std::string("5"), std::string(kDown)})
    platform.press(key);
  platform.press("s");
  ask_yes_no(console, state, 1, 4);
  EXPECT_EQ(state.study_sums.favourable, 4);
  ASSERT_EQ(platform.tones.size(), 5u);  // four refusals and the answer
  for (const auto& t : platform.tones) EXPECT_EQ(t.frequency, 100);
}

// The prompt is placed relative to the window base, 5 rows down and 11 columns right: 7 and 36
// give 12 and 47, then 13 and 11 give 18 and 22.
TEST_F(AskYesNo, PromptStandsBelowTheWindowBase) {
  EXPECT_THROW(ask_yes_no(console, state, 1, 2), ScriptExhausted);
  EXPECT_EQ(text(12, 47, 19), "(S: Sim     N: Não)");
  EXPECT_EQ(fg(12, 47), 10);
  state.window_row = 13;
  state.window_col = 11;
  EXPECT_THROW(ask_yes_no(console, state, 1, 2), ScriptExhausted);
  EXPECT_EQ(text(18, 22, 19), "(S: Sim     N: Não)");
}

// The count goes from 0 to 1, and this new, odd value selects the lower left window. The cursor
// ends one row above the new base, at 12 for base 13, where the next question's text begins.
TEST_F(AskYesNo, AnOddAnswerMovesTheWindowLowerLeft) {
  platform.press("s");
  ask_yes_no(console, state, 1, 2);
  EXPECT_EQ(state.window_row, 13);
  EXPECT_EQ(state.window_col, 11);
  EXPECT_EQ(console.cursor_row(), 12);
  EXPECT_EQ(console.cursor_col(), 11);
  EXPECT_EQ(console.foreground(), 14);
  EXPECT_EQ(console.background(), 5);
  EXPECT_EQ(text(10, 10, 1), "┌");
  EXPECT_EQ(fg(10, 10), 1);
  EXPECT_EQ(bg(15, 30), 5);
  EXPECT_EQ(bg(9, 9), 0);  // shadow
  // The other window's area, in its own colour, prompt gone.
  EXPECT_EQ(text(4, 76, 1), "┐");
  EXPECT_EQ(bg(4, 76), 3);
  // The old prompt filled columns 47 to 65. Checking starts at 52 because the lower left window
  // now covers the columns before that.
  EXPECT_EQ(text(12, 52, 14), blanks(14));
}

TEST_F(AskYesNo, AnEvenAnswerMovesTheWindowUpperRight) {
  // One answer already counted makes the next one the second, and the base below is where that
  // first answer would have left the window.
  state.answer_count = 1;
  state.window_row = 13;
  state.window_col = 11;
  platform.press("n");
  ask_yes_no(console, state, 1, 2);
  EXPECT_EQ(state.window_row, 8);
  EXPECT_EQ(state.window_col, 36);
  EXPECT_EQ(console.cursor_row(), 7);
  EXPECT_EQ(console.cursor_col(), 36);
  EXPECT_EQ(console.background(), 3);
  EXPECT_EQ(fg(5, 35), 1);
  EXPECT_EQ(bg(10, 50), 3);
  EXPECT_EQ(bg(4, 34), 0);  // shadow
  EXPECT_EQ(text(20, 51, 1), "┘");
  EXPECT_EQ(bg(20, 51), 5);
  EXPECT_EQ(text(18, 22, 19), blanks(19));
}

// Prompt 0 is the detailed scale, 1 the rapid panel and 2 the yes/no question. Each pass builds
// its own console and state, as EndProgram leaves the old ones finished. The refused "x" shows
// that Esc still works after a refusal, and the single beep belongs to leaving.
TEST(LeaveSequence, EscInEitherPromptEndsWithoutWriting) {
  for (int prompt = 0; prompt < 3; ++prompt) {
    HeadlessPlatform platform;
    TempDir dir;
    Console console(platform, dir.path());
    QuestionnaireState state;
    state.analysis_mode = prompt == 1 ? 1.0f : 0.0f;
    // Coloured text is put on the screen first, so that the checks for blank rows and for grey on
    // black prove a real clearing.
    console.set_colour(14, 4);
    console.print_text("question");
    platform.press("x");
    platform.press("\x1b");
    if (prompt == 2) {
      EXPECT_THROW(ask_yes_no(console, state, 1, 3), EndProgram);
    } else {
      EXPECT_THROW(rate_question(console, state, 1), EndProgram);
    }
    EXPECT_EQ(platform.beeps, 1) << prompt;
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen_row(console, r), std::string(80, ' ')) << prompt << " row " << r;
    EXPECT_EQ(attr_fg(console.screen().at(1, 1).attr), 7);
    EXPECT_EQ(attr_bg(console.screen().at(25, 80).attr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("pro.dat")));
  }
}

}  // namespace
