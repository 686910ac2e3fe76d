#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/screen.h"

namespace voctest::common {

// What the console needs of the machine: the keyboard, the presentation of
// the screen, the speaker, the printer, a clock and the programs it can
// hand over to. The terminal backend serves users; the headless backend
// serves tests.
class Platform {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<Clock, Duration>;

  virtual ~Platform() = default;

  virtual TimePoint now() = 0;

  // A waiting key as the console's key text ("" for none, one CP850 byte, or
  // character 0 and a scan code). Blocks until a key arrives or until
  // `until` (no block when it has passed). Throws Interrupted when a
  // termination signal is pending.
  virtual std::string wait_key(TimePoint until) = 0;

  // Shows the screen; the cursor is visible only while a line is typed.
  virtual void present(const Screen& screen, int cursor_row, int cursor_col, bool cursor_visible) = 0;

  // A tone that starts at `start` (the speaker's queue is the console's).
  // Frequency 0 is silence.
  virtual void tone(int frequency, double seconds, TimePoint start) = 0;
  virtual void beep() = 0;

  // Printer: bytes are CP850; a line ends with CR LF. end_print_job hands the
  // job to the printer. Both throw ConsoleError(25) when no printer answers.
  virtual void print_bytes(std::string_view bytes) = 0;
  virtual void end_print_job() = 0;

  // Whether the named program of the ring can be started.
  virtual bool program_exists(std::string_view name) = 0;

  // Seconds since the epoch, for the time of day.
  virtual std::time_t wall_clock() { return std::time(nullptr); }

  // The question (1..210) the student is asked now, for whoever watches the
  // ring from beside it; nothing shows.
  virtual void note_question(int) {}

  // The screen left by the program that handed over, if any.
  virtual std::optional<Screen> inherited_screen() { return std::nullopt; }
};

}  // namespace voctest::common
