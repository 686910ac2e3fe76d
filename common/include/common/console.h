#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "common/platform.h"
#include "common/screen.h"

namespace voctest::common {

// Where the next character of a line of output goes, for the screen and
// the printer alike: both lay out text and tabs on lines of 80 columns. A
// character put in column 80 leaves the wrap pending: the line breaks only
// before the next character.
class LineCursor {
 public:
  int column() const { return column_; }
  bool wrap_pending() const { return wrap_pending_; }

  // Whether `text` starts on a new line: it does not fit in the rest of
  // this one, which is not empty. (A text longer than a line wraps instead.)
  bool breaks_before(std::string_view text) const;
  // The column a tab to `column` stops at: beyond 80 counts modulo 80.
  static int tab_stop(int column);
  // Whether a tab to `stop` breaks the line first: the cursor is beyond it.
  bool tab_breaks(int stop) const;

  // A character went to column().
  void advance();
  void start_line() { move_to(1); }
  void move_to(int column) {
    column_ = column;
    wrap_pending_ = false;
  }

 private:
  int column_ = 1;
  bool wrap_pending_ = false;
};

// The console services from which every screen, key, tone, printed line and
// file operation of the programs is built. The screen in memory is the
// truth; the platform only presents it.
class Console {
 public:
  // One poll of read_key costs this much time: a vertical step of the start
  // logo (4000 polls) lasts about 0.1 s, and waits built on polls block on
  // the keyboard instead of spinning.
  static constexpr Platform::Duration kPollSlice = std::chrono::microseconds(25);
  // What one poll of wait_for_key costs: nothing counts the polls of a plain
  // wait, so it blocks on the keyboard in long slices (a key still ends the
  // block at once) and a waiting program costs next to nothing.
  static constexpr Platform::Duration kWaitSlice = std::chrono::milliseconds(50);
  // The unit of a tone's duration: the clock tick of the console.
  static constexpr double kTicksPerSecond = 18.2;

  explicit Console(Platform& platform, std::filesystem::path data_dir = ".");
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- screen ---
  void clear_screen();
  void set_colour(int foreground);
  void set_colour(int foreground, int background);
  void move_cursor(std::optional<int> row, std::optional<int> col);
  void print_text(std::string_view text);
  void print_line(std::string_view text = "");
  void tab_to(int column);
  void print_number(float value);
  void print_number(float value, std::string_view mask);
  static std::string repeat_char(int count, char ch);

  // --- keyboard ---
  std::string read_key() { return poll_key(kPollSlice); }
  std::string input_text(std::string_view prompt);
  // Polls read_key until it returns a key.
  std::string wait_for_key();

  // --- speaker ---
  void tone(int frequency, float ticks);
  void beep();

  // --- progress, for whoever watches the ring ---
  void note_question(int question) { platform_.note_question(question); }

  // --- printer ---
  void printer_text(std::string_view text);
  void printer_line(std::string_view text = "");
  void printer_tab_to(int column);
  void printer_number(float value);
  void printer_number(float value, std::string_view mask);

  // --- files, on numbered channels ---
  void open_for_append(int channel, std::string_view name);
  void open_random(int channel, std::string_view name, int record_length);
  std::string read_record(int channel, std::int64_t record);
  void write_record(int channel, std::int64_t record, std::string_view bytes);
  std::uintmax_t file_length(int channel);
  void close_channel(int channel);
  void close_all();
  // Drops every channel without committing its writes (the file keeps
  // what it held when it was opened).
  void close_all_quietly();
  void list_files(std::string_view pattern);
  void delete_file(std::string_view name);
  const base::DataDirectory& data_directory() const { return dir_; }

  // --- clock and programs ---
  std::string time_text();
  [[noreturn]] void run_program(std::string_view name);
  [[noreturn]] void end_program();

  // Hands the screen to the platform now (the console also does so by
  // itself before it waits for a key).
  void present();

  // State, for the programs' own drawing and for tests.
  const Screen& screen() const { return screen_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return screen_cursor_.column(); }
  bool wrap_pending() const { return screen_cursor_.wrap_pending(); }
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  Platform& platform() { return platform_; }

 private:
  // One poll of the keyboard that costs `slice` of pacing time.
  std::string poll_key(Platform::Duration slice);
  void put_char(unsigned char ch);
  void line_break();
  void scroll_up();
  std::uint8_t current_attr() const;
  void touch() { dirty_ = true; }
  void present_if_due(bool about_to_block);
  void leave_printer();
  void printer_put(std::string_view bytes);
  void printer_break();
  struct Channel;
  Channel& channel(int number);

  Platform& platform_;
  base::DataDirectory dir_;
  Screen screen_;
  int row_ = 1;
  LineCursor screen_cursor_;
  int fg_ = 7;  // 0-31, 16-31 blinking
  int bg_ = 0;
  std::uint64_t scroll_count_ = 0;
  bool dirty_ = true;
  bool cursor_visible_ = false;
  Platform::TimePoint last_present_{};
  Platform::TimePoint poll_due_{};
  Platform::TimePoint speaker_free_{};
  LineCursor printer_cursor_;
  bool print_job_open_ = false;
  std::map<int, std::unique_ptr<Channel>> channels_;
};

// Where the beep falls when a program takes its leave: some screens give it
// before the screen is cleared, others after it, some not at all.
enum class LeaveBeep { before_clear, after_clear, none };

// How a program takes its leave: white on black, the screen cleared, and
// the beep where the caller gives it.
void clear_for_leaving(Console& console, LeaveBeep beep);
// The same, then end_program.
[[noreturn]] void leave_program(Console& console, LeaveBeep beep);

}  // namespace voctest::common
