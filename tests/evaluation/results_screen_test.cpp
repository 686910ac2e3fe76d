#include "evaluation/results_screen.h"
#include "common/program.h"
#include "evaluation/ranked_list.h"

#include <gtest/gtest.h>

#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

const std::string kBar = "\xE2\x94\x82";  // │ in UTF-8

TEST(ListResults, HighestFirstTiesToTheLowerIndexZerosLeftOut) {
  EvaluationState state;
  state.arrays = answered_test(3, 5);  // no filter fires
  state.study_grade = 5;
  auto& score = state.arrays.score;
  score[9] = 200;
  score[5] = 100;
  score[3] = 100;
  score[7] = 0;
  state.arrays.ranking[4] = 77;  // from an earlier run
  EXPECT_EQ(list_results(state).places, (std::vector<int>{9, 3, 5}));
  EXPECT_EQ(state.arrays.ranking[1], 9);
  EXPECT_EQ(state.arrays.ranking[2], 3);
  EXPECT_EQ(state.arrays.ranking[3], 5);
  EXPECT_EQ(state.arrays.ranking[4], 0);
  EXPECT_EQ(score[9], 200) << "the scores stay as the filters leave them";
}

using ResultsScreen = EvaluationTest;

TEST_F(ResultsScreen, RowShowsEveryFieldInItsColumn) {
  give_scores(2, 30000);
  state.archive_name = cp850("joão.krk");
  keys({"t", "r"});
  results_screen(console, state);
  const int r = row_of_place(console, 1);
  ASSERT_GT(r, 0) << screen_dump(console);
  EXPECT_EQ(screen_row(console, r), " " + kBar + "  1 " + kBar + "Ind=  1 " + kBar + "Ptos= 30000" + kBar +
                                        "Suces(%): 66.86 " + kBar + "Niv: Sup " + kBar + "Prof: Prof-001---------" +
                                        kBar + " ");
  EXPECT_EQ(attr_fg(console.screen().at(r, 51).attr), 14);
  EXPECT_EQ(attr_fg(console.screen().at(r, 23).attr), 10);
  EXPECT_EQ(screen_row(console, r - 1),
            " -Cap-           PROFISSÕES MAIS PROVÁVEIS DE SE ATINGIR (em %)   joão.krk      ");
  EXPECT_EQ(attr_fg(console.screen().at(r - 1, 2).attr), 9);
  EXPECT_EQ(attr_bg(console.screen().at(r - 1, 2).attr), 1);
  EXPECT_EQ(attr_fg(console.screen().at(r - 1, 70).attr), 11);
  EXPECT_EQ(screen_row(console, r + 2), std::string(80, '-'));
  EXPECT_EQ(screen_row(console, r + 3),
            " V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir    C-Comentarios ");
  EXPECT_EQ(state.last_key, "r");
}

TEST_F(ResultsScreen, LevelColoursOnTheScreen) {
  give_scores(0);
  for (int i : {111, 151, 181}) state.arrays.score[static_cast<size_t>(i)] = static_cast<float>(1000 - i);
  keys({"t", "a"});
  results_screen(console, state);
  const struct {
    int place;
    const char* level;
    int colour;
  } cases[] = {{1, "Sec", 9}, {2, "Pri", 0}, {3, "Ger", 11}};
  for (const auto& c : cases) {
    const int r = row_of_place(console, c.place);
    ASSERT_GT(r, 0);
    EXPECT_EQ(screen_text(console, r, 46, 8), std::string("Niv: ") + c.level);
    EXPECT_EQ(attr_fg(console.screen().at(r, 46).attr), c.colour);
  }
}

struct LimitCase {
  int positives;
  const char* choice;
  int shown;
};

TEST_F(ResultsScreen, ListsAtMostFiftyAndTwentyAfterV) {
  const LimitCase cases[] = {{60, "t", 50}, {60, "V", 20}, {12, "v", 12}, {30, "x", 30}};
  for (const auto& c : cases) {
    TempDir d;
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, d.path());
    give_scores(c.positives);
    p.press(c.choice);
    for (int pause = 0; pause < c.shown / 21; ++pause) p.press(" ");
    p.press("R");
    results_screen(con, state);
    const int closing = row_starting_with(con, std::string(80, '-'));
    EXPECT_EQ(row_of_place(con, c.shown), closing - 1) << c.positives << c.choice << "\n" << screen_dump(con);
    EXPECT_EQ(row_of_place(con, c.shown + 1), 0);
    EXPECT_EQ(count_tones(p, 100), c.shown / 21) << "pauses after rows 21 and 42";
  }
}

TEST_F(ResultsScreen, RowsAlternateBackgroundsAndRestartAfterThePause) {
  give_scores(25);
  keys({"t", " ", "r"});
  results_screen(console, state);
  const struct { int place, background; } cases[] = {{19, 3}, {20, 7}, {21, 3}, {22, 3}, {23, 7}, {24, 3}, {25, 7}};
  for (const auto& c : cases) {
    const int r = row_of_place(console, c.place);
    ASSERT_GT(r, 0) << c.place;
    for (int col : {2, 30, 70}) EXPECT_EQ(attr_bg(console.screen().at(r, col).attr), c.background) << c.place;
  }
}

TEST_F(ResultsScreen, EscAtThePauseEndsTheListingThenClosingLineAndMenu) {
  give_scores(40);
  keys({"t", "\x1b", "a"});
  results_screen(console, state);
  const int closing = row_starting_with(console, std::string(80, '-'));
  EXPECT_EQ(row_of_place(console, 21), closing - 1);
  EXPECT_EQ(row_starting_with(console, " V-Voltar"), closing + 1);
  EXPECT_EQ(state.last_key, "a");
}

TEST_F(ResultsScreen, NothingRankedShowsHeaderAndClosingLineOnly) {
  for (const char* choice : {"v", "t"}) {
    TempDir d;
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, d.path());
    give_scores(0);
    p.press(choice);
    p.press("A");
    results_screen(con, state);
    const int closing = row_starting_with(con, std::string(80, '-'));
    ASSERT_GT(closing, 1);
    EXPECT_EQ(screen_text(con, closing - 1, 1, 6), " -Cap-");
    EXPECT_EQ(attr_bg(con.screen().at(closing, 40).attr), 1) << "the closing line keeps the header's colours";
  }
}

TEST_F(ResultsScreen, ExclusionFiltersRunFirst) {
  give_scores(3);
  state.arrays.score[110] = 99999;  // vacant
  keys({"t", "a"});
  results_screen(console, state);
  EXPECT_EQ(state.arrays.score[110], 0);
  EXPECT_EQ(state.arrays.ranking[1], 1);
}

TEST_F(ResultsScreen, MenuKeysThatReturnToTheDriver) {
  for (const char* key : {"R", "r", "A", "a", "\x1b"}) {
    TempDir d;
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, d.path());
    give_scores(3);
    p.press("t");
    p.press(key);
    results_screen(con, state);
    EXPECT_EQ(state.last_key, key);
    EXPECT_EQ(p.keys_left(), 0u);
    if (std::string(key) == "\x1b") {
      EXPECT_EQ(p.beeps, 1);
      EXPECT_EQ(screen_row(con, 12), std::string(80, ' '));
      EXPECT_EQ(attr_bg(con.screen().at(12, 40).attr), 0);
    }
  }
}

TEST_F(ResultsScreen, EscAtTheChoiceOfListEndsTheProgram) {
  give_scores(3);
  keys({"\x1b"});
  EXPECT_THROW(results_screen(console, state), EndProgram);
  EXPECT_EQ(platform.beeps, 1);
}

TEST_F(ResultsScreen, OtherKeysLeadBackToTheChoiceOfList) {
  give_scores(3);
  keys({"t", "v", "x", "t", "t", "r"});
  results_screen(console, state);
  EXPECT_EQ(count_tones(platform, 1000), 3 + 3) << "three choices of list, three menus";
  EXPECT_EQ(platform.keys_left(), 0u);
}

TEST_F(ResultsScreen, WillModeHidesTheCommentsEntryAndCDrawsNothing) {
  give_scores(3);
  state.will_mode = 1;
  keys({"t", "c", "r"});
  results_screen(console, state);
  const int menu = row_starting_with(console, " V-Voltar");
  EXPECT_EQ(screen_row(console, menu),
            " V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir                  ");
  EXPECT_FALSE(screen_shows(console, "Aluno"));
}

TEST_F(ResultsScreen, CommentsShowTheAssessmentAndWaitAtRow22) {
  give_scores(3);
  keys({"t", "c"});
  EXPECT_THROW(results_screen(console, state), ScriptExhausted);
  EXPECT_EQ(screen_text(console, 15, 11, 33), "Aluno Fraco c/Muito Risco de  não");
  EXPECT_EQ(console.cursor_row(), 22);
  EXPECT_EQ(console.cursor_col(), 3);
}

TEST_F(ResultsScreen, SaveClearsWillModeAsksANameAndShowsTheMenuAgain) {
  give_scores(3);
  state.will_mode = 1;
  state.arrays.rating[kRunStageSlot] = 2;
  keys({"t", "s"});
  platform.type("teste\r");
  keys({"r"});
  results_screen(console, state);
  EXPECT_EQ(state.will_mode, 0);
  ASSERT_TRUE(file_exists(dir, "teste.krk"));
  EXPECT_EQ(read_back(dir, "teste.krk").rating[kRunStageSlot], 3);
  EXPECT_EQ(screen_row(console, row_starting_with(console, " V-Voltar")),
            " V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir    C-Comentarios ");
}

}  // namespace
