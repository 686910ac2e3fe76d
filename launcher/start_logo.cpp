#include "launcher/start_logo.h"

#include <array>
#include <optional>

#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"

namespace voctest::launcher {

using namespace common;

namespace {

// Both waits count keyboard polls, not time: 4000 for a step of one row, 800 for a step of one
// column.
constexpr int kVerticalWait = 800 * 5;
constexpr int kHorizontalWait = 800;
constexpr int kBannerRow = 25;

struct ToneSetting {
  int frequency;
  float ticks;
};
constexpr ToneSetting kFirstCycleTone{50, 1.0f};
constexpr ToneSetting kSilentTone{0, 0.0f};

enum class Motion { vertical, horizontal };

// One leg moves the boxes from `first` to `last` (a row for vertical legs,
// a column for horizontal ones), erasing the trail left at position +
// `erase_offset`.
struct Leg {
  Motion motion;
  int first;
  int last;
  int erase_offset;
  // When false, the leg's first position is drawn without erasing anything.
  bool erase_in_first_step;
  int erase_foreground;
  // Colour of the box where the moving boxes cross the fixed bar.
  int middle_colour;
  bool tone_after;
};

// A leg starts where the one before it of the same motion ended. Row 11 and column 32 give the
// same cross in both motions, so the picture does not jump between the groups or when the table
// repeats. Offset -1 erases just behind boxes moving down or right. Moving up or left, the trail
// lies past the far edge: +6 for boxes 6 rows high, +16 for boxes 16 columns wide.
constexpr std::array<Leg, 6> kLegs{{
    {Motion::vertical, 11, 19, -1, true, kWhite, kLightCyan, true},
    {Motion::vertical, 19, 2, +6, false, kWhite, kYellow, true},
    {Motion::vertical, 2, 11, -1, true, kBlack, kLightCyan, false},
    {Motion::horizontal, 32, 62, -1, true, kBlack, kLightMagenta, true},
    {Motion::horizontal, 62, 4, +16, true, kBlack, kLightGreen, true},
    {Motion::horizontal, 4, 32, -1, true, kBlack, kLightMagenta, false},
}};

// True when a key arrived; the key is consumed.
bool key_within(Console& console, int polls) {
  for (int i = 0; i < polls; ++i) {
    if (!console.read_key().empty()) return true;
  }
  return false;
}

void print_banner(Console& console, const std::string& banner) {
  console.set_colour(kGreen, kBlack);
  console.move_cursor(kBannerRow, 1);
  console.print_text(banner);
}

// Centres both words in the 16-column middle box: 8 letters start 4 columns in, 12 letters start 2
// columns in. They take the colour in force, so the middle box has to be drawn just before.
void print_words(Console& console, int row, int col) {
  console.move_cursor(row, col + 4);
  console.print_line("TARVELIN");
  console.move_cursor(row + 1, col + 2);
  console.print_line("PROFISSIONAL");
}

// A row of three boxes (red, middle, red) across the fixed blue column.
bool vertical_step(Console& console, const Leg& leg, int top, std::optional<int> erase_row, const std::string& banner) {
  // Blanks columns 4-31 and 48-77 only. Columns 32-47 belong to the fixed column, which is drawn
  // next and covers the trail of the middle box.
  if (erase_row) {
    console.set_colour(leg.erase_foreground, kBlack);
    console.move_cursor(*erase_row, 4);
    console.print_text(Console::repeat_char(28, ' '));
    console.move_cursor(*erase_row, 48);
    console.print_text(Console::repeat_char(30, ' '));
  }
  console.set_colour(kBlue, kBlack);
  draw_frame(console, 2, 32, 24, 47);
  console.set_colour(kRed, kBlack);
  draw_frame(console, static_cast<float>(top), 4, static_cast<float>(top + 5), 31);
  console.set_colour(kRed, kBlack);
  draw_frame(console, static_cast<float>(top), 48, static_cast<float>(top + 5), 77);
  console.set_colour(leg.middle_colour, kBlack);
  draw_frame(console, static_cast<float>(top), 32, static_cast<float>(top + 5), 47);
  print_words(console, top + 2, 32);
  if (key_within(console, kVerticalWait)) return true;
  print_banner(console, banner);
  return false;
}

// A column of three boxes (blue, middle, blue) along the fixed red bar.
bool horizontal_step(Console& console, const Leg& leg, int left, std::optional<int> erase_col,
                     const std::string& banner) {
  if (erase_col) {
    // Also blanks one cell of the banner, which this step prints again.
    for (int row = 2; row <= kBannerRow; ++row) {
      console.set_colour(kBlack, kBlack);
      console.move_cursor(row, *erase_col);
      console.print_text(" ");
    }
  }
  const auto l = static_cast<float>(left);
  // The bar comes after the erasing because the blanked column cuts through its rows 11-16; the
  // middle box comes last, on top of the bar.
  console.set_colour(kRed, kBlack);
  draw_frame(console, 11, 4, 16, 77);
  console.set_colour(kBlue, kBlack);
  draw_frame(console, 2, l, 10, l + 15);
  console.set_colour(kBlue, kBlack);
  draw_frame(console, 17, l, 24, l + 15);
  console.set_colour(leg.middle_colour, kBlack);
  draw_frame(console, 11, l, 16, l + 15);
  print_words(console, 13, left);
  if (key_within(console, kHorizontalWait)) return true;
  print_banner(console, banner);
  return false;
}

// True when a key ended the leg.
bool run_leg(Console& console, const Leg& leg, const std::string& banner) {
  const int direction = leg.last > leg.first ? 1 : -1;
  for (int pos = leg.first;; pos += direction) {
    std::optional<int> erase;
    // On the leg from 19 to 2 the first step erases nothing, as 19 + 6 is row 25, the banner's;
    // the step at 18 then erases row 24.
    if (pos != leg.first || leg.erase_in_first_step) erase = pos + leg.erase_offset;
    const bool key = leg.motion == Motion::vertical ? vertical_step(console, leg, pos, erase, banner)
                                                    : horizontal_step(console, leg, pos, erase, banner);
    if (key) return true;
    // Tested after the step, so the last position is drawn too.
    if (pos == leg.last) return false;
  }
}

}  // namespace

std::string start_banner(std::string_view address) {
  std::string banner = "(Nao use o Mouse) ";
  banner += address;
  banner += " (Tarvelin 2.0 32 bits-ja a venda)    *Ctrl";
  return banner;
}

void show_start_logo(Console& console) {
  console.set_colour(kWhite, kWhite);
  console.clear_screen();
  console.set_colour(kLightGreen, kBlack);
  console.print_line();
  console.clear_screen();
  print_banner(console, start_banner(kContactAddress));
  // Black on black: the frame blanks the whole screen, banner included.
  console.set_colour(kBlack, kBlack);
  draw_frame(console, 1, 1, 25, 80);

  const std::string banner = start_banner(kSalesAddress);
  ToneSetting tone = kFirstCycleTone;
  for (;;) {
    for (const Leg& leg : kLegs) {
      if (run_leg(console, leg, banner)) return;
      // The tone is audible in the first pass through the legs only; later passes make the same
      // call with frequency 0 and 0 ticks.
      if (leg.tone_after) console.tone(tone.frequency, tone.ticks);
    }
    if (!console.read_key().empty()) return;
    tone = kSilentTone;
  }
}

}  // namespace voctest::launcher
