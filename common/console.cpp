/*
 * Keeps a text screen, keyboard input, a tone queue, a printer and numbered file channels on top
 * of a Platform. Printing changes cells in memory and marks them dirty; the polling of keys then
 * decides when they are presented, so a program that prints without polling shows nothing until it
 * polls or leaves. Screen and printer have separate cursors that share the same wrapping rules.
 * Screen output, key polls and leaving end an open print job first. Bad arguments surface as
 * ConsoleError, while leaving a program closes the channels, presents the screen and then throws
 * HandOver or EndProgram.
 */
#include "common/console.h"
#include "common/program.h"

#include <ctime>

#include "base/errors.h"
#include "base/number_format.h"
#include "common/colours.h"
#include "common/keys.h"

namespace voctest::common {

using namespace base;

namespace {

// The pacer blocks on the keyboard once it is this far ahead of real time,
// so a wait loop wakes about fifty times a second.
constexpr Platform::Duration kBlockAhead = std::chrono::milliseconds(20);
// Debt beyond this (time spent drawing or computing) is forgiven rather
// than made up by a burst of free polls.
constexpr Platform::Duration kMaxLag = std::chrono::milliseconds(50);
// The screen is presented at most about 60 times a second while the
// program runs, and always before the program blocks.
constexpr Platform::Duration kFrameInterval = std::chrono::microseconds(16667);
// Once the line is this long, further characters are neither stored nor echoed; Enter, Backspace
// and Esc still work.
constexpr size_t kMaxTypedLine = 255;

void check_colour(int value, int highest) {
  if (value < 0 || value > highest) throw ConsoleError(error::illegal_function_call);
}

}  // namespace

// Text that does not fit in the rest of the line moves to a new one as a whole. At column 1 with
// no wrap pending it stays, since a new line would give no more room, and wraps character by
// character.
bool LineCursor::breaks_before(std::string_view text) const {
  const int room = wrap_pending_ ? 0 : kColumns + 1 - column_;
  return !text.empty() && (wrap_pending_ || column_ != 1) && static_cast<int>(text.size()) > room;
}

// Columns past the width wrap round: kColumns + 5 gives 5. An exact multiple leaves 0, which
// becomes 1, as do zero and negative columns.
int LineCursor::tab_stop(int column) {
  if (column > kColumns) column %= kColumns;
  return column < 1 ? 1 : column;
}

// A pending wrap counts as one column past the edge, so it breaks for any stop that tab_stop
// returns.
bool LineCursor::tab_breaks(int stop) const { return (wrap_pending_ ? kColumns + 1 : column_) > stop; }

// Filling the last column only notes that a wrap is due. The break comes with the next character,
// so a line of exactly kColumns followed by line_break takes one row and not two.
void LineCursor::advance() {
  if (column_ == kColumns) {
    wrap_pending_ = true;
  } else {
    ++column_;
  }
}

struct Console::Channel {
  bool random = false;
  std::filesystem::path path;
  // Set only for random channels; an append channel keeps just its path.
  std::unique_ptr<RecordFile> file;
};

Console::Console(Platform& platform, std::filesystem::path data_dir) : platform_(platform), dir_(std::move(data_dir)) {
  if (auto inherited = platform_.inherited_screen()) screen_ = *inherited;
  poll_due_ = platform_.now();
  speaker_free_ = poll_due_;
}

Console::~Console() = default;

// Foregrounds run from 0 to 31: the low four bits are the colour and 16 or more sets the extra
// flag, so 20 gives colour 4 with the flag.
std::uint8_t Console::current_attr() const { return make_attr(fg_ & 15, bg_, fg_ >= 16); }

void Console::leave_printer() {
  if (!print_job_open_) return;
  print_job_open_ = false;
  platform_.end_print_job();
}

// --- screen ---

void Console::clear_screen() {
  leave_printer();
  const Cell blank{' ', current_attr()};
  for (auto& row : screen_.cells) row.fill(blank);
  row_ = 1;
  screen_cursor_.start_line();
  touch();
}

void Console::set_colour(int foreground) {
  leave_printer();
  check_colour(foreground, 31);
  fg_ = foreground;
}

// Both values are checked before either is stored, so a refused background leaves the foreground
// as it was. Backgrounds up to 15 are accepted but only three bits are kept: 9 becomes 1.
void Console::set_colour(int foreground, int background) {
  leave_printer();
  check_colour(foreground, 31);
  check_colour(background, 15);
  fg_ = foreground;
  bg_ = background & 7;
}

void Console::move_cursor(std::optional<int> row, std::optional<int> col) {
  leave_printer();
  const int r = row.value_or(row_);
  const int c = col.value_or(screen_cursor_.column());
  if (r < 1 || r > kRows || c < 1 || c > kColumns) throw ConsoleError(error::illegal_function_call);
  row_ = r;
  screen_cursor_.move_to(c);
}

// Only rows 1 to 24 move; anything below stays in place. The count lets input_text work out where
// characters echoed earlier have gone.
void Console::scroll_up() {
  for (int r = 1; r < 24; ++r) screen_.cells[static_cast<size_t>(r - 1)] = screen_.cells[static_cast<size_t>(r)];
  screen_.cells[23].fill(Cell{' ', current_attr()});
  ++scroll_count_;
  touch();
}

void Console::line_break() {
  screen_cursor_.start_line();
  if (row_ >= 24) {
    scroll_up();
    row_ = 24;
  } else {
    ++row_;
  }
}

// The pending wrap must be settled first, or the character would overwrite the one in the last
// column.
void Console::put_char(unsigned char ch) {
  if (screen_cursor_.wrap_pending()) line_break();
  screen_.at(row_, screen_cursor_.column()) = Cell{ch, current_attr()};
  touch();
  screen_cursor_.advance();
}

void Console::print_text(std::string_view text) {
  leave_printer();
  if (screen_cursor_.breaks_before(text)) line_break();
  for (char ch : text) put_char(static_cast<unsigned char>(ch));
}

void Console::print_line(std::string_view text) {
  print_text(text);
  line_break();
}

// A stop to the left of the cursor is reached on the next line: from column 30, a tab to 10 breaks
// the line and writes nine blanks. The blanks overwrite what the cells held.
void Console::tab_to(int column) {
  leave_printer();
  const int stop = LineCursor::tab_stop(column);
  if (screen_cursor_.tab_breaks(stop)) line_break();
  while (screen_cursor_.column() < stop) put_char(' ');
}

void Console::print_number(float value) { print_text(format_number(value)); }

void Console::print_number(float value, std::string_view mask) { print_text(format_number(value, mask)); }

std::string Console::repeat_char(int count, char ch) {
  return std::string(static_cast<size_t>(count < 0 ? 0 : count), ch);
}

// --- keyboard ---

void Console::present() {
  platform_.present(screen_, row_, screen_cursor_.column(), cursor_visible_);
  dirty_ = false;
  last_present_ = platform_.now();
}

// A change that comes too soon after the last frame stays dirty and is shown by a later poll.
void Console::present_if_due(bool about_to_block) {
  if (!dirty_) return;
  if (about_to_block || platform_.now() - last_present_ >= kFrameInterval) present();
}

// Paces wait loops by adding each slice to a due time instead of sleeping for it. With slices of 5
// ms and no time lost between calls, the first three polls do not wait, and the fourth, 20 ms
// ahead, waits for a key until the due time. An empty result means no key came.
std::string Console::poll_key(Platform::Duration slice) {
  leave_printer();
  const auto now = platform_.now();
  poll_due_ += slice;
  if (poll_due_ < now - kMaxLag) poll_due_ = now;
  const bool block = poll_due_ - now >= kBlockAhead;
  present_if_due(block);
  std::string key = platform_.wait_key(block ? poll_due_ : now);
  // A key may arrive before the due time; dropping the rest keeps it from lengthening the next
  // wait.
  if (!key.empty()) poll_due_ = platform_.now();
  return key;
}

std::string Console::wait_for_key() {
  for (;;) {
    std::string key = poll_key(kWaitSlice);
    if (!key.empty()) return key;
  }
}

// Reads one line with editing and asks again until it is a single value. Outer blanks are trimmed
// and quotes protect commas: "a,b" in quotes returns a,b, while bare a,b or text after the closing
// quote prints the redo message. A missing closing quote is accepted, and an empty line returns an
// empty string.
std::string Console::input_text(std::string_view prompt) {
  for (;;) {
    print_text(prompt);
    print_text("? ");
    struct Echo {
      int row, col;
      std::uint64_t scrolls;
    };
    std::vector<Echo> echoes;
    std::string line;
    cursor_visible_ = true;
    touch();
    auto erase_last = [&] {
      const Echo e = echoes.back();
      echoes.pop_back();
      line.pop_back();
      // Each scroll since the echo moved it up one row: written on row 24 at count 3, it is on row
      // 23 at count 4. Below 1 it has left the screen, so only the stored line is shortened.
      const int row = e.row - static_cast<int>(scroll_count_ - e.scrolls);
      if (row < 1) return;
      screen_.at(row, e.col) = Cell{' ', current_attr()};
      row_ = row;
      screen_cursor_.move_to(e.col);
      touch();
    };
    for (;;) {
      const std::string key = wait_for_key();
      if (key == kEnter) break;
      if (key == kBackspace) {
        if (!line.empty()) erase_last();
      } else if (key == kEsc) {
        while (!line.empty()) erase_last();
      } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32 && line.size() < kMaxTypedLine) {
        // Breaking here, before the position is noted, makes the echo record the cell that
        // put_char really fills.
        if (screen_cursor_.wrap_pending()) line_break();
        echoes.push_back({row_, screen_cursor_.column(), scroll_count_});
        line += key;
        put_char(static_cast<unsigned char>(key[0]));
      }
    }
    cursor_visible_ = false;
    line_break();

    const auto first = line.find_first_not_of(' ');
    const auto last = line.find_last_not_of(' ');
    std::string text = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (!text.empty() && text[0] == '"') {
      const auto close = text.find('"', 1);
      if (close == std::string::npos) return text.substr(1);
      if (close == text.size() - 1) return text.substr(1, close - 1);
    } else if (text.find(',') == std::string::npos) {
      return text;
    }
    print_line("Redo from start");
  }
}

// --- speaker ---

void Console::tone(int frequency, float ticks) {
  // Only 1 to 36 are refused; 0 and negative values go on to the platform.
  if (frequency >= 1 && frequency <= 36) throw ConsoleError(error::illegal_function_call);
  const double seconds = ticks > 0 ? ticks / kTicksPerSecond : 0.0;
  const auto now = platform_.now();
  // Tones queue up: two of half a second asked for at time 0 start at 0 and 0.5, and speaker_free_
  // ends at 1.0.
  const auto start = speaker_free_ > now ? speaker_free_ : now;
  speaker_free_ = start + std::chrono::duration_cast<Platform::Duration>(std::chrono::duration<double>(seconds));
  platform_.tone(frequency, seconds, start);
}

void Console::beep() { platform_.beep(); }

// --- printer ---

void Console::printer_put(std::string_view bytes) {
  platform_.print_bytes(bytes);
  print_job_open_ = true;  // only once the printer took something: a refused job is over
}

void Console::printer_break() {
  printer_cursor_.start_line();
  printer_put("\r\n");
}

void Console::printer_text(std::string_view text) {
  if (printer_cursor_.breaks_before(text)) printer_break();
  std::string out;
  for (char ch : text) {
    if (printer_cursor_.wrap_pending()) {
      // What was gathered must go out before the line break, or the bytes would reach the printer
      // out of order.
      printer_put(out);
      out.clear();
      printer_break();
    }
    out += ch;
    printer_cursor_.advance();
  }
  if (!out.empty()) printer_put(out);
  // Empty text sends no bytes but still opens a job, which leave_printer will end.
  if (text.empty()) print_job_open_ = true;
}

void Console::printer_line(std::string_view text) {
  printer_text(text);
  printer_break();
}

void Console::printer_tab_to(int column) {
  const int stop = LineCursor::tab_stop(column);
  if (printer_cursor_.tab_breaks(stop)) printer_break();
  const int blanks = stop - printer_cursor_.column();
  if (blanks > 0) printer_text(std::string(static_cast<size_t>(blanks), ' '));
}

void Console::printer_number(float value) { printer_text(format_number(value)); }

void Console::printer_number(float value, std::string_view mask) { printer_text(format_number(value, mask)); }

// --- files ---

Console::Channel& Console::channel(int number) {
  auto it = channels_.find(number);
  if (it == channels_.end()) throw ConsoleError(error::bad_file_name_or_number);
  return *it->second;
}

// The channel is entered only after the file is known to exist, so a failure leaves the number
// free. No file is held open here.
void Console::open_for_append(int channel, std::string_view name) {
  if (channel < 1 || channel > 255) throw ConsoleError(error::bad_file_name_or_number);
  if (channels_.count(channel)) throw ConsoleError(error::file_already_open);
  auto ch = std::make_unique<Channel>();
  ch->path = dir_.resolve(name);
  dir_.create_if_missing(name);
  channels_[channel] = std::move(ch);
}

void Console::open_random(int channel, std::string_view name, int record_length) {
  if (channel < 1 || channel > 255) throw ConsoleError(error::bad_file_name_or_number);
  if (channels_.count(channel)) throw ConsoleError(error::file_already_open);
  if (record_length < 1 || record_length > 32767) throw ConsoleError(error::bad_record_length);
  auto ch = std::make_unique<Channel>();
  ch->random = true;
  ch->path = dir_.resolve(name);
  ch->file = std::make_unique<RecordFile>(ch->path, static_cast<size_t>(record_length));
  channels_[channel] = std::move(ch);
}

std::string Console::read_record(int channel, std::int64_t record) {
  Channel& ch = this->channel(channel);
  if (!ch.random) throw ConsoleError(error::bad_file_mode);
  return ch.file->read(record);
}

void Console::write_record(int channel, std::int64_t record, std::string_view bytes) {
  Channel& ch = this->channel(channel);
  if (!ch.random) throw ConsoleError(error::bad_file_mode);
  ch.file->write(record, bytes);
}

std::uintmax_t Console::file_length(int channel) {
  Channel& ch = this->channel(channel);
  if (ch.random) return ch.file->length();
  std::error_code ec;
  auto size = std::filesystem::file_size(ch.path, ec);
  if (ec) throw ConsoleError(error_from_errno(ec.value()));
  return size;
}

void Console::close_channel(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  std::unique_ptr<Channel> ch = std::move(it->second);
  // The number is freed before the file is closed, so it can be reused even if closing throws.
  // close_all relies on this: its loop would otherwise meet the same failing channel for ever.
  channels_.erase(it);
  if (ch->file) ch->file->close();
}

// A failure does not stop the remaining channels from being closed; the first one is thrown at the
// end.
void Console::close_all() {
  std::optional<ConsoleError> failure;
  while (!channels_.empty()) {
    try {
      close_channel(channels_.begin()->first);
    } catch (const ConsoleError& e) {
      if (!failure) failure = e;
    }
  }
  if (failure) throw *failure;
}

void Console::list_files(std::string_view pattern) {
  leave_printer();
  const std::vector<std::string> names = dir_.list(pattern);
  if (names.empty()) throw ConsoleError(error::file_not_found);
  constexpr int kField = 20;
  const int start = screen_cursor_.wrap_pending() ? 1 : screen_cursor_.column();
  bool first = true;
  for (const std::string& name : names) {
    if (!first) {
      // Names start at fields 20 columns apart, counted from the starting column. From column 1, a
      // name of 7 characters leaves the cursor at 8 and the next starts at 21; one of 20
      // characters pushes it to 41.
      const int next = start + ((screen_cursor_.column() - start) / kField + 1) * kField;
      if (screen_cursor_.wrap_pending() || next + static_cast<int>(name.size()) - 1 > kColumns) {
        line_break();
        tab_to(start);
      } else {
        tab_to(next);
      }
    }
    print_text(name);
    first = false;
  }
  line_break();
  print_line(std::to_string(dir_.bytes_free()) + " Bytes free");
}

void Console::delete_file(std::string_view name) {
  leave_printer();
  dir_.remove(name);
}

// --- clock and programs ---

std::string Console::time_text() {
  const std::time_t t = platform_.wall_clock();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The program is looked up first, so a missing one raises an error with the channels still open.
// On success control leaves through HandOver and never returns to the caller.
void Console::run_program(std::string_view name) {
  leave_printer();
  if (!platform_.program_exists(name)) throw ConsoleError(error::file_not_found);
  close_all();
  present();
  throw HandOver{std::string(name)};
}

void Console::end_program() {
  leave_printer();
  close_all();
  present();
  throw EndProgram{};
}

// Drops the channels without calling close on their files, so no close error is thrown from here.
void Console::close_all_quietly() { channels_.clear(); }

void clear_for_leaving(Console& console, LeaveBeep beep) {
  if (beep == LeaveBeep::before_clear) console.beep();
  // The colours must be set before clearing, because clear_screen fills the cells with the current
  // ones.
  console.set_colour(kWhite, kBlack);
  console.clear_screen();
  if (beep == LeaveBeep::after_clear) console.beep();
}

void leave_program(Console& console, LeaveBeep beep) {
  clear_for_leaving(console, beep);
  console.end_program();
}

}  // namespace voctest::common
