/*
 * Drives a Console over a headless platform and looks at the resulting cells, cursor, tones,
 * printed bytes and files. Tests queue keys on the platform first, call the console, then read the
 * screen back through text and row. Failures arrive as ConsoleError with a number, while leaving a
 * program arrives as HandOver or EndProgram, so several tests check what is thrown. The printer
 * tests compare against the screen, because both share the rules for breaking lines.
 */
#include "common/console.h"
#include "common/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp850.h"
#include "base/errors.h"
#include "common/colours.h"
#include "common/platform/headless.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

class ConsoleTest : public HeadlessConsoleTest {
 protected:
  // Prints without line breaks, so nothing scrolls and each row keeps its own number. The cursor
  // ends on row 25, and callers move it before they print.
  void fill_rows_with_their_numbers() {
    for (int r = 1; r <= 25; ++r) {
      console.move_cursor(r, 1);
      console.print_text("row" + std::to_string(r));
    }
  }
};

TEST_F(ConsoleTest, LineBreakOnRow24ScrollsRows1To24) {
  fill_rows_with_their_numbers();
  console.move_cursor(24, 10);
  // The break moves rows 2 to 24 up by one: the old row 1 is lost, row 24 becomes row 23 and a
  // blank row comes in at 24. Row 25 takes no part.
  console.print_line("x");
  EXPECT_EQ(text(1, 1, 4), "row2");
  EXPECT_EQ(text(23, 1, 5), "row24");
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(text(25, 1, 5), "row25");
  EXPECT_EQ(console.cursor_row(), 24);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST_F(ConsoleTest, LineBreakOnRow25LeavesRow25AndContinuesOnRow24) {
  fill_rows_with_their_numbers();
  console.move_cursor(25, 10);
  // Column 10 puts four blanks between "row25" and the mark. The break still scrolls rows 1 to 24,
  // though it was made on row 25.
  console.print_line("!");
  EXPECT_EQ(text(25, 1, 10), "row25    !");
  EXPECT_EQ(text(23, 1, 5), "row24");
  EXPECT_EQ(text(24, 1, 5), "     ");
  EXPECT_EQ(console.cursor_row(), 24);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST_F(ConsoleTest, ScrolledInRowTakesTheCurrentBackground) {
  console.set_colour(14, 4);
  console.move_cursor(24, 1);
  console.print_line("");
  // Nothing was printed in column 40, so its background can only come from the scroll.
  EXPECT_EQ(attr_bg(console.screen().at(24, 40).attr), 4);
}

TEST_F(ConsoleTest, EightyCharactersThenALineBreakFillOneRow) {
  // The 80th character leaves the cursor on row 1 with a wrap pending. The line break uses up that
  // wrap instead of adding a second one, or "b" would land on row 3.
  console.print_line(std::string(80, 'a'));
  console.print_text("b");
  EXPECT_EQ(row(1), std::string(80, 'a'));
  EXPECT_EQ(text(2, 1, 2), "b ");
  EXPECT_EQ(console.cursor_row(), 2);
}

TEST_F(ConsoleTest, CharacterAfterColumn80GoesToTheNextRow) {
  console.move_cursor(3, 80);
  console.print_text("x");
  // The move to the next row is put off until another character comes, which is why the cursor
  // still reports row 3.
  EXPECT_TRUE(console.wrap_pending());
  EXPECT_EQ(console.cursor_row(), 3);
  console.print_text("y");  // one character: fits a fresh row
  EXPECT_EQ(text(3, 80, 1), "x");
  EXPECT_EQ(text(4, 1, 1), "y");
}

TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnTheNextRow) {
  console.move_cursor(1, 75);
  console.print_text("abcdefg");  // 7 characters, 6 cells left
  EXPECT_EQ(text(1, 75, 6), "      ");
  EXPECT_EQ(text(2, 1, 7), "abcdefg");
  console.move_cursor(5, 1);
  console.print_text(std::string(100, 'z'));  // from column 1 it wraps instead
  // No row can hold 100 characters, so 80 fill row 5 and the other 20 go to row 6; the blank in
  // cell 21 shows where they stop.
  EXPECT_EQ(row(5), std::string(80, 'z'));
  EXPECT_EQ(text(6, 1, 21), std::string(20, 'z') + " ");
}

TEST_F(ConsoleTest, FrameToTheBottomRightCornerDoesNotScroll) {
  console.move_cursor(1, 1);
  console.print_text("top");
  console.move_cursor(25, 1);
  // The last cell of row 25 only leaves a wrap pending. A wrap carried out at once would scroll
  // "top" off the screen.
  console.print_text(std::string(80, '-'));
  EXPECT_EQ(text(1, 1, 3), "top");
  EXPECT_EQ(console.cursor_row(), 25);
}

struct TabCase {
  int start_col;
  // Column asked for, which may be beyond the row. It is counted modulo 80 but 80 itself stays: 85
  // becomes 5, while 80 does not become 0.
  int tab;
  int want_row;
  int want_col;
};

class TabTo : public ConsoleTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabTo, MovesAndPaintsBlanks) {
  const TabCase c = GetParam();
  console.move_cursor(2, c.start_col);
  console.tab_to(c.tab);
  EXPECT_EQ(console.cursor_row(), c.want_row);
  EXPECT_EQ(console.cursor_col(), c.want_col);
}

INSTANTIATE_TEST_SUITE_P(Cases, TabTo,
                         ::testing::Values(TabCase{1, 20, 2, 20},   // forward on the same row
                                           TabCase{20, 20, 2, 20},  // already there
                                           TabCase{30, 5, 3, 5},    // left of the cursor: next row
                                           TabCase{1, 85, 2, 5},    // beyond 80 counts modulo 80
                                           TabCase{1, 80, 2, 80}));

TEST_F(ConsoleTest, TabPaintsTheCellsItPassesInTheCurrentColours) {
  console.set_colour(14, 1);
  console.tab_to(20);
  EXPECT_EQ(text(1, 1, 19), std::string(19, ' '));
  EXPECT_EQ(attr_bg(console.screen().at(1, 19).attr), 1);
  EXPECT_EQ(attr_bg(console.screen().at(1, 20).attr), 0);  // the target cell is not painted
}

TEST_F(ConsoleTest, TabAfterAFullRowGoesToTheNextRow) {
  // The full row leaves a wrap pending, so the tab works from the start of row 2 and blanks cells
  // 1 to 75. The five characters of "Som:S" then fit exactly into cells 76 to 80.
  console.print_text(std::string(80, '='));
  console.tab_to(76);
  console.print_text("Som:S");
  EXPECT_EQ(text(2, 76, 5), "Som:S");
  EXPECT_EQ(text(2, 1, 75), std::string(75, ' '));
}

TEST_F(ConsoleTest, ColourValues) {
  // Foreground 20 is 16 + 4: the 16 turns on blinking and the 4 is the colour. Background 9 comes
  // out as 9 - 8 = 1.
  console.set_colour(20, 9);  // blinking red on blue
  console.print_text("x");
  const auto a = console.screen().at(1, 1).attr;
  EXPECT_EQ(attr_fg(a), 4);
  EXPECT_TRUE(attr_blink(a));
  EXPECT_EQ(attr_bg(a), 1);
  console.set_colour(3);  // background kept
  console.print_text("y");
  EXPECT_EQ(attr_bg(console.screen().at(1, 2).attr), 1);
  EXPECT_FALSE(attr_blink(console.screen().at(1, 2).attr));
}

TEST_F(ConsoleTest, ColourOutOfRangeIsIllegalFunctionCall) {
  // One step beyond each end: 32 and -1 for the foreground, 16 for the background.
  for (auto [fg, bg] : {std::pair{32, 0}, std::pair{7, 16}, std::pair{-1, 0}}) {
    try {
      console.set_colour(fg, bg);
      // Reached only when nothing was thrown. It does not end the test, so the other pairs are
      // still tried.
      ADD_FAILURE() << fg << "," << bg;
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_STREQ(e.what(), "Illegal function call");
    }
  }
}

TEST_F(ConsoleTest, ClearScreenFillsWithTheCurrentBackground) {
  console.print_text("junk");
  console.set_colour(0, 7);
  console.clear_screen();
  EXPECT_EQ(row(1), std::string(80, ' '));
  // The bottom right cell shows that clearing covers row 25 too, unlike scrolling.
  EXPECT_EQ(attr_bg(console.screen().at(25, 80).attr), 7);
  EXPECT_EQ(console.cursor_row(), 1);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST_F(ConsoleTest, MoveCursorKeepsAMissingCoordinate) {
  console.move_cursor(7, 12);
  console.move_cursor(std::nullopt, 5);
  EXPECT_EQ(console.cursor_row(), 7);
  EXPECT_EQ(console.cursor_col(), 5);
  console.move_cursor(9, std::nullopt);
  EXPECT_EQ(console.cursor_col(), 5);
  EXPECT_THROW(console.move_cursor(26, 1), ConsoleError);
}

TEST_F(ConsoleTest, ReadKeyReturnsAtOnce) {
  EXPECT_EQ(console.read_key(), "");
  platform.press("a");
  // The length is given because a special key starts with a NUL byte, at which a plain C string
  // would end.
  platform.press(std::string("\0H", 2));
  EXPECT_EQ(console.read_key(), "a");
  const std::string up = console.read_key();
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0], '\0');
  EXPECT_EQ(up[1], 72);
}

TEST_F(ConsoleTest, PollsAreAFixedSliceOfTime) {
  const auto start = platform.now();
  // 4000 polls taking 90 to 100 ms come to about 22.5 to 25 microseconds each on the platform's
  // clock, so a loop that counts polls measures time.
  for (int i = 0; i < 4000; ++i) console.read_key();
  const auto elapsed = platform.now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(90));
  EXPECT_LE(elapsed, std::chrono::milliseconds(100));
}

TEST_F(ConsoleTest, ScreenIsPresentedBeforeAWaitBlocks) {
  console.print_text("hello");
  // Taken after the print, so the one further present must come from the polls.
  const int before = platform.presents;
  for (int i = 0; i < 1000; ++i) console.read_key();
  EXPECT_EQ(platform.presents, before + 1);  // once: nothing changed afterwards
}

struct InputCase {
  std::string typed;
  std::string result;
};

class InputText : public ConsoleTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputText, ReturnsTheEditedLine) {
  // The keys are queued before the call, because input_text returns only once Enter has been read.
  platform.type(GetParam().typed);
  platform.press("\r");
  EXPECT_EQ(console.input_text("Nome"), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputText,
                         ::testing::Values(InputCase{"joao", "joao"}, InputCase{"  joao  ", "joao"},  // blanks dropped
                                           InputCase{"joaX\bo", "joao"},                              // Backspace
                                           InputCase{"\b\bab", "ab"},      // Backspace on nothing
                                           InputCase{"\"a, b\"", "a, b"},  // quotes keep the comma
                                           InputCase{"", ""}));

TEST_F(ConsoleTest, InputShowsPromptEchoAndGoesToTheNextRow) {
  platform.type("abc\b");
  platform.press("\r");
  console.input_text("Nome");
  // The prompt gets "? " behind it, and Backspace blanks the cell of the "c" on the screen as well
  // as dropping it from the answer.
  EXPECT_EQ(text(1, 1, 10), "Nome? ab  ");
  EXPECT_EQ(console.cursor_row(), 2);
  EXPECT_EQ(console.cursor_col(), 1);
}

TEST_F(ConsoleTest, CommaIsRefusedWithRedoFromStart) {
  // Both answers are queued at the start, since the refusal and the second prompt happen inside
  // one call of input_text.
  platform.type("a,b\r");
  platform.type("ab\r");
  EXPECT_EQ(console.input_text(""), "ab");
  EXPECT_EQ(text(1, 1, 5), "? a,b");
  EXPECT_EQ(text(2, 1, 15), "Redo from start");
  EXPECT_EQ(text(3, 1, 4), "? ab");
}

TEST_F(ConsoleTest, TonesQueueBehindOneAnother) {
  // A length of 1 lasts 1/18.2 s, about 0.055 s. The second tone is due to start when the first
  // ends, so the gap between the starts equals the first length.
  console.tone(1000, 1);
  console.tone(0, 3);
  ASSERT_EQ(platform.tones.size(), 2u);
  EXPECT_EQ(platform.tones[0].frequency, 1000);
  EXPECT_NEAR(platform.tones[0].seconds, 1 / 18.2, 1e-9);
  const auto gap = platform.tones[1].start - platform.tones[0].start;
  EXPECT_NEAR(std::chrono::duration<double>(gap).count(), 1 / 18.2, 1e-6);
}

TEST_F(ConsoleTest, ToneFrequencyRange) {
  // 0 is accepted although it lies below the lowest real frequency, 37.
  for (int f : {1, 36}) EXPECT_THROW(console.tone(f, 1), ConsoleError) << f;
  for (int f : {0, 37, 5000}) EXPECT_NO_THROW(console.tone(f, 1)) << f;
}

TEST_F(ConsoleTest, PrinterLinesEndWithCrLf) {
  // Tab 3 gives two blanks, then "ab" and " 7 " follow. On the next line tab 2 gives one blank
  // before "  7.46", which makes three. Tab 1 lies left of the head there, so it breaks the line
  // before "z".
  console.printer_tab_to(3);
  console.printer_text("ab");
  console.printer_number(7);
  console.printer_line("");
  console.printer_tab_to(2);
  console.printer_number(7.456f, "###.##");
  console.printer_tab_to(1);  // left of the head: a new line first
  console.printer_line("z");
  EXPECT_EQ(platform.printed, "  ab 7 \r\n   7.46\r\nz\r\n");
  console.read_key();  // the program went back to the screen: the job is handed over
  EXPECT_EQ(platform.print_jobs, 1);
}

// A tab (0: none), then a text.
struct LayoutStep {
  int tab;
  std::string text;
};

// Sends the same steps to the screen and the printer, then splits the printed bytes at CR LF and
// compares line by line with the screen rows.
TEST(PrinterLayout, LinesBreakWhereTheScreenBreaksThem) {
  const std::vector<std::vector<LayoutStep>> cases = {
      {{0, std::string(79, 'a')}, {0, "bcd"}},  // does not fit the rest of the line
      {{0, std::string(80, 'a')}, {0, "b"}},    // after column 80
      {{0, std::string(100, 'z')}},             // longer than a line: wraps
      {{30, "x"}, {5, "y"}},                    // a tab left of the head
      {{85, "m"}, {0, "n"}},                    // a tab beyond 80
      {{0, std::string(80, 'a')}, {80, "t"}},   // a tab with the wrap pending
      {{75, "abcdefg"}, {3, ""}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    // A new console for each case starts both outputs at row 1, column 1, so that printed line i
    // belongs to screen row i + 1.
    TempDir dir;
    HeadlessPlatform platform;
    Console console(platform, dir.path());
    for (const LayoutStep& step : cases[n]) {
      if (step.tab) {
        console.tab_to(step.tab);
        console.printer_tab_to(step.tab);
      }
      console.print_text(step.text);
      console.printer_text(step.text);
    }
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
      // The last line has no CR LF yet. find then gives npos, and the length npos - at is large
      // enough for substr to take all that is left.
      const size_t end = platform.printed.find("\r\n", at);
      lines.push_back(platform.printed.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    // The unfinished last line counts too, so the number of lines matches the row of the cursor.
    EXPECT_EQ(static_cast<int>(lines.size()), console.cursor_row()) << "case " << n;
    for (size_t i = 0; i < lines.size(); ++i) {
      // A printed line ends at its last character, but a screen row is always 80 cells wide, so
      // the rest is filled with blanks.
      lines[i].resize(kColumns, ' ');
      EXPECT_EQ(lines[i], screen_row(console, static_cast<int>(i) + 1)) << "case " << n << ", line " << i + 1;
    }
  }
}

TEST_F(ConsoleTest, PrinterThatDoesNotAnswerIsDeviceFault) {
  platform.printer_online = false;
  try {
    console.printer_line("x");
    FAIL();
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), 25);
  }
}

TEST_F(ConsoleTest, TimeTextIsHoursMinutesSeconds) {
  const std::string t = console.time_text();
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
}

TEST_F(ConsoleTest, RunProgramHandsOverOrReportsFileNotFound) {
  try {
    // run_program does not return on success: it throws HandOver with the name of the next
    // program. FAIL therefore marks a call that came back.
    console.run_program("dalvo1");
    FAIL();
  } catch (const HandOver& h) {
    EXPECT_EQ(h.program, "dalvo1");
  }
  // Once the platform no longer lists the program, the same call gives error 53 instead of a
  // hand-over.
  platform.programs.erase("dalvo1");
  try {
    console.run_program("dalvo1");
    FAIL();
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), 53);
  }
  EXPECT_THROW(console.end_program(), EndProgram);
}

// Remembers what the screen showed when the beep sounded.
class BeepWitness : public HeadlessPlatform {
 public:
  void beep() override {
    HeadlessPlatform::beep();
    if (console) first_cell_at_beep = console->screen().at(1, 1);
  }
  // Set by the test after the console is built, since the console needs the platform first. It is
  // not owned, and while it is null beep takes no picture.
  const Console* console = nullptr;
  Cell first_cell_at_beep{};
};

TEST(LeaveProgram, ClearsWhiteOnBlackWithTheBeepWhereAsked) {
  const Cell blank{' ', make_attr(kWhite, kBlack, false)};
  const Cell written{'x', make_attr(kYellow, kBlue, false)};
  Screen cleared;
  for (auto& row : cleared.cells) row.fill(blank);
  const struct {
    LeaveBeep beep;
    int beeps;
    // With no beep the picture keeps its default cell, which is what the empty value stands for.
    Cell at_beep;
  } cases[] = {{LeaveBeep::before_clear, 1, written}, {LeaveBeep::after_clear, 1, blank}, {LeaveBeep::none, 0, {}}};
  for (const auto& c : cases) {
    BeepWitness platform;
    TempDir dir;
    Console console(platform, dir.path());
    platform.console = &console;
    console.set_colour(kYellow, kBlue);
    console.print_text("x");
    // leave_program ends by throwing, so the beep count and the cleared screen are checked after
    // the exception is caught.
    EXPECT_THROW(leave_program(console, c.beep), EndProgram);
    EXPECT_EQ(platform.beeps, c.beeps);
    EXPECT_EQ(platform.first_cell_at_beep, c.at_beep) << platform.beeps;
    EXPECT_EQ(console.screen(), cleared);
  }
}

TEST_F(ConsoleTest, UntrappedErrorIsReportedAndEndsAfterOneKey) {
  // Queued ahead to answer "Hit any key"; that no key is left at the end shows it was used.
  platform.press("x");
  const ProgramResult r = run_body(console, [](Console& c) {
    // No line break follows the text, so the report has to move to row 2 by itself.
    c.print_text("working");
    throw ConsoleError(53);
  });
  EXPECT_EQ(r.outcome, ProgramResult::Outcome::error_reported);
  EXPECT_EQ(text(2, 1, 14), "File not found");
  EXPECT_EQ(text(3, 1, 31), "Hit any key to return to system");
  EXPECT_EQ(platform.keys_left(), 0u);
}

TEST_F(ConsoleTest, ListFilesShowsNamesAndBytesFree) {
  // Opening for append creates the file, and closing at once leaves it empty and frees channel 1
  // for the next name. The comma makes both calls one loop body.
  for (const char* name : {"joao.krk", "MARIA.KRK", "pro.dat"})
    console.open_for_append(1, name), console.close_channel(1);
  console.print_text("  ");
  console.list_files("*.krk");
  // Matching ignores case, so MARIA.KRK is listed and pro.dat is not. The names start in columns 3
  // and 23, 20 apart.
  EXPECT_EQ(text(1, 1, 30), "  MARIA.KRK           joao.krk");
  EXPECT_NE(row(2).find(" Bytes free"), std::string::npos);
  EXPECT_EQ(console.cursor_row(), 3);
}

TEST_F(ConsoleTest, ListFilesWithoutMatchAndDeletingAMissingFileAreFileNotFound) {
  // The plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto op : {+[](Console& c) { c.list_files("*.krk"); }, +[](Console& c) { c.delete_file("nada.krk"); }}) {
    try {
      op(console);
      ADD_FAILURE();
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), 53);
    }
  }
}

TEST_F(ConsoleTest, ControlBytesShowAsGlyphs) {
  EXPECT_EQ(screen_glyph(0), U' ');
  EXPECT_EQ(screen_glyph(1), U'\u263A');
  EXPECT_EQ(screen_glyph(0x7F), U'\u2302');
  EXPECT_EQ(screen_glyph(0xDA), U'\u250C');
  EXPECT_EQ(screen_glyph(0xB0), U'\u2591');
  EXPECT_EQ(screen_glyph(0xB2), U'\u2593');
  EXPECT_EQ(screen_glyph(0xDB), U'\u2588');
  EXPECT_EQ(cp850("ÕõÇçé"), "\xE5\xE4\x80\x87\x82");
  EXPECT_EQ(utf8_from_cp850("\xE5"), "Õ");
  // Code page 850 has no euro sign, and such a character is an error rather than replaced by
  // another.
  EXPECT_THROW(cp850("€"), std::invalid_argument);
}

}  // namespace
