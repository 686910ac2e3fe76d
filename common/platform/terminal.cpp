#include "common/platform/terminal.h"
#include "common/program.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cp850.h"
#include "base/errors.h"
#include "base/ring_channel.h"
#include "common/console.h"
#include "common/handover_screen.h"
#include "common/platform/printer.h"
#include "common/platform/program_location.h"
#include "common/platform/size_notice.h"
#include "common/platform/speaker.h"
#include "common/platform/terminal_keys.h"
#include "common/platform/terminal_signals.h"

namespace voctest::common {

using namespace base;

namespace {

// A key wait that finds the terminal readable but nothing to read this many
// times in a row has reached the end of the terminal's input.
constexpr int kEmptyWakeupsAtEnd = 2;

// A capability of the terminal, added to `out` while it stays in `limit`.
void append_cap(std::string& out, const char* cap, std::size_t limit) {
  if (!cap || cap == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(cap);
  if (out.size() + n > limit) return;
  out += cap;
}

// Colour numbers of a colour text screen -> curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class TerminalPlatform : public Platform {
 public:
  TerminalPlatform() {
    terminal_signals::save_terminal_modes();
    if (const char* handed = std::getenv(kHandoverScreenVariable)) inherited_ = decode_handover_screen(handed);
    unsetenv(kHandoverScreenVariable);
    terminal_ = newterm(nullptr, stdout, stdin);
    if (!terminal_) throw std::runtime_error("o tipo deste terminal é desconhecido (verifique TERM)");
    set_term(terminal_);
    enter_program_modes();
    if (has_colors()) {
      start_color();
      full_colour_ = COLORS >= 16 && COLOR_PAIRS >= 129;
      for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
          const int pair = pair_of(fg, bg);
          if (pair <= 0 || pair >= COLOR_PAIRS) continue;
          const short f = full_colour_ ? static_cast<short>(kCursesColour[fg & 7] + (fg & 8)) : kCursesColour[fg & 7];
          init_pair(static_cast<short>(pair), f, kCursesColour[bg]);
        }
      }
    }
    std::string reset;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
      append_cap(reset, tigetstr(cap), terminal_signals::kFaultResetCapacity);
    }
    terminal_signals::set_fault_reset(reset);
    terminal_signals::install();
    check_size();
    if (channel_ >= 0) {
      ring_channel::Note note;
      note.kind = ring_channel::Note::Kind::program;
      note.program = running_executable().filename().string();
      ring_channel::send(channel_, note);
    }
  }

  void note_question(int question) override {
    if (channel_ < 0) return;
    ring_channel::Note note;
    note.kind = ring_channel::Note::Kind::question;
    note.question = question;
    ring_channel::send(channel_, note);
  }

  ~TerminalPlatform() override { restore(); }

  void restore() {
    if (!terminal_) return;
    const std::string sound_note = speaker_->close();
    curs_set(1);
    endwin();
    delscreen(terminal_);
    terminal_ = nullptr;
    terminal_signals::restore_terminal_modes(false);
    terminal_signals::set_fault_reset("");
    if (!sound_note.empty()) std::fprintf(stderr, "%s\n", sound_note.c_str());
  }

  TimePoint now() override { return Clock::now(); }

  std::string wait_key(TimePoint until) override {
    for (;;) {
      if (const int sig = terminal_signals::ending_signal()) throw Interrupted{sig};
      if (const int stop = terminal_signals::take_stop_request()) stop_until_continued(stop);
      if (terminal_signals::take_continued()) take_terminal_back();
      if (terminal_signals::take_resize()) follow_resize();
      if (!pending_.empty()) {
        std::string key = std::move(pending_);
        pending_.clear();
        return key;
      }
      const TimePoint t = now();
      // A poll that must not block looks at the keyboard only every few
      // milliseconds: the programs poll tens of thousands of times a second.
      if (until <= t && !maybe_buffered_ && t - last_look_ < std::chrono::milliseconds(2)) return "";
      short revents = 0;
      if (!maybe_buffered_) {
        const auto wait = until > t ? std::chrono::duration_cast<std::chrono::milliseconds>(until - t).count() + 1 : 0;
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(wait));
        last_look_ = now();
        if (ready == 0) {
          empty_wakeups_ = 0;
          return "";  // nothing typed (a resize or a signal interrupts the poll)
        }
        // A signal lets curses see a resize; another failure is a read error.
        revents = ready > 0 ? pfd.revents : errno == EINTR ? 0 : POLLERR;
      }
      last_look_ = now();
      wint_t ch;
      const int kind = wget_wch(stdscr, &ch);
      if (kind == ERR) {
        maybe_buffered_ = false;
        if (input_has_ended(revents)) throw Interrupted{SIGHUP};
        if (terminal_signals::signal_waiting()) continue;
        if (now() >= until) return "";
        continue;
      }
      maybe_buffered_ = true;
      empty_wakeups_ = 0;
      std::string key = kind == KEY_CODE_YES ? function_key(ch) : ch == 27 ? escape_or_alt() : console_key(false, ch);
      if (!key.empty()) return key;
    }
  }

  void present(const Screen& screen, int cursor_row, int cursor_col, bool cursor_visible) override {
    if (too_small_) return;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const Cell& cell = screen.at(r, c);
        if (!full_redraw_ && shown_.at(r, c) == cell) continue;
        draw_cell(r, c, cell);
      }
    }
    shown_ = screen;
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    full_redraw_ = false;
    have_shown_ = true;
    cursor_visible_ = cursor_visible;
    curs_set(cursor_visible ? 1 : 0);
    move(cursor_row - 1, cursor_col - 1);
    refresh();
  }

  void tone(int frequency, double seconds, TimePoint) override { speaker_->play(frequency, seconds); }

  void beep() override {
    if (!speaker_->beep()) ::beep();
  }

  void print_bytes(std::string_view bytes) override { printer_.write(bytes); }
  void end_print_job() override { printer_.end_job(); }

  bool program_exists(std::string_view name) override {
    const std::filesystem::path self = running_executable();
    return !self.empty() && is_startable_program(ring_program_path(self, name));
  }

  std::optional<Screen> inherited_screen() override { return inherited_; }

  std::string screen_for_next_program() const { return have_shown_ ? encode_handover_screen(shown_) : ""; }

 private:
  static int pair_of(int fg, int bg) { return (fg & 15) * 8 + bg + 1; }

  void draw_cell(int r, int c, const Cell& cell) {
    const int fg = attr_fg(cell.attr), bg = attr_bg(cell.attr);
    attr_t attrs = attr_blink(cell.attr) ? A_BLINK : A_NORMAL;
    int pair = pair_of(full_colour_ ? fg : fg & 7, bg);
    if (!full_colour_ && fg >= 8) attrs |= A_BOLD;
    if (pair >= COLOR_PAIRS) pair = 0;
    wchar_t text[2] = {static_cast<wchar_t>(screen_glyph(cell.ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, static_cast<short>(pair), nullptr);
    mvadd_wch(r - 1, c - 1, &cc);
  }

  void check_size() {
    const bool small = LINES < kRows || COLS < kColumns;
    if (small) {
      erase();
      attrset(A_NORMAL);
      const std::vector<std::string> notice = size_notice_lines(COLS, LINES);
      for (size_t i = 0; i < notice.size(); ++i) mvaddnstr(static_cast<int>(i), 0, notice[i].c_str(), COLS);
      refresh();
    } else if (too_small_ || have_shown_) {
      clear();
      full_redraw_ = true;
    }
    too_small_ = small;
  }

  // Keys as the console knows them; a resize redraws and gives no key.
  std::string function_key(wint_t code) {
    if (code == KEY_RESIZE) {
      redraw();
      return "";
    }
    return console_key(true, code);
  }

  void redraw() {
    check_size();
    if (!too_small_ && have_shown_) {
      Screen again = shown_;
      full_redraw_ = true;
      present(again, cursor_row_, cursor_col_, cursor_visible_);
    }
  }

  // Terminals send Alt and a key as Esc and the key; curses has already
  // waited its escape delay, so a key that follows at once came with the
  // Esc. One that is not an Alt key is kept for the next poll. A sequence
  // that curses did not know ("\e[1~" where the terminal's description
  // says Home is "\eOH") is read whole and is its key, or none: its Esc is
  // not the Esc key.
  std::string escape_or_alt() {
    wint_t next;
    const int kind = wget_wch(stdscr, &next);
    if (kind == ERR) return "\x1b";
    if (kind == OK && next < 0x80 && escape_sequence(std::string(1, static_cast<char>(next))) != EscapeSequence::none) {
      std::string sequence(1, static_cast<char>(next));
      while (escape_sequence(sequence) == EscapeSequence::partial) {
        wint_t c;
        const int got = next_of_sequence(c);
        if (got == ERR) break;
        if (got != OK || c >= 0x80) {
          // Broken off by another key: the sequence is dropped, the key kept.
          pending_ = got == KEY_CODE_YES ? function_key(c) : console_key(false, c);
          return "";
        }
        sequence += static_cast<char>(c);
      }
      if (escape_sequence(sequence) == EscapeSequence::complete) return escape_sequence_key(sequence);
      // Esc and "[" or "O" alone, typed: as before, Alt+O or Esc and the character.
      if (sequence.size() > 1) return "";
    }
    if (kind == OK) {
      std::string alt = alt_key(next);
      if (!alt.empty()) return alt;
    }
    pending_ = kind == KEY_CODE_YES ? function_key(next) : console_key(false, next);
    return "\x1b";
  }

  // The next character of a sequence: at once when curses holds it, else
  // within the escape delay (a slow line may split a sequence).
  static int next_of_sequence(wint_t& c) {
    int got = wget_wch(stdscr, &c);
    if (got != ERR) return got;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, ESCDELAY) <= 0) return ERR;
    return wget_wch(stdscr, &c);
  }

  // A hang-up, a read error, or input that is readable and yet holds
  // nothing again and again (its end): the terminal is gone.
  bool input_has_ended(short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    if (!(revents & POLLIN)) return false;
    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0) {
      empty_wakeups_ = 0;
      return false;
    }
    return ++empty_wakeups_ >= kEmptyWakeupsAtEnd;
  }

  // What the program needs of the terminal: set at the start and again
  // when the program comes back from a stop, since the terminal is then as
  // the shell left it.
  void enter_program_modes() {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(cursor_visible_ ? 1 : 0);
  }

  // Ctrl+Z, or a stop signal of job control: the shell gets its terminal
  // back while the program is stopped; once continued in the foreground,
  // the terminal is set up as at the start and the screen drawn again.
  void stop_until_continued(int stop_signal) {
    terminal_signals::stop_until_foreground(stop_signal, [] {
      endwin();
      terminal_signals::restore_terminal_modes(true);
    });
    take_terminal_back();
  }

  // Back in the foreground after a stop. A program stopped from elsewhere
  // (SIGSTOP) or from the background did not give the terminal back; what
  // the shell did with it since is not known.
  void take_terminal_back() {
    if (!isendwin()) endwin();
    // The terminal may have been resized while the shell had it.
    take_terminal_size();
    clear();
    full_redraw_ = true;
    redraw();
    if (!have_shown_) refresh();
    // curses' own return from endwin puts back the line settings, the
    // alternate screen and the cursor, but leaves the keypad off.
    enter_program_modes();
  }

  static void take_terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS)) {
      resize_term(size.ws_row, size.ws_col);
    }
  }

  // A resize is seen at the next poll whenever it comes: curses would only
  // notice it inside a read, and a poll that finds no key does not read.
  void follow_resize() {
    take_terminal_size();
    redraw();
  }

  SCREEN* terminal_ = nullptr;
  bool full_colour_ = false;
  bool too_small_ = false;
  bool full_redraw_ = true;
  bool have_shown_ = false;
  bool maybe_buffered_ = false;
  int empty_wakeups_ = 0;
  std::string pending_;  // a key read together with an Esc that was not Alt
  int cursor_row_ = 1, cursor_col_ = 1;
  bool cursor_visible_ = false;
  TimePoint last_look_{};
  Screen shown_;
  std::optional<Screen> inherited_;
  PrinterSink printer_;
  std::unique_ptr<sound::Speaker> speaker_ = sound::speaker_from_environment();
  const int channel_ = ring_channel::descriptor_from_environment();
};

bool ensure_utf8_locale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

}  // namespace

int run_in_terminal(ProgramBody body) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: precisa de um terminal (80 colunas, 25 linhas)\n", self.c_str());
    return 2;
  }
  ensure_utf8_locale();
  ProgramResult result;
  std::string screen;
  try {
    TerminalPlatform platform;
    Console console(platform);
    result = run_body(console, body);
    screen = platform.screen_for_next_program();
    platform.restore();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", self.c_str(), e.what());
    return 70;
  }
  switch (result.outcome) {
    case ProgramResult::Outcome::ended:
      return 0;
    case ProgramResult::Outcome::error_reported:
      return 1;
    case ProgramResult::Outcome::interrupted:
      return 128 + result.signal;
    case ProgramResult::Outcome::handed_over:
      break;
  }
  // A signal that came after the last key poll still ends the ring here.
  if (const int sig = terminal_signals::ending_signal()) return 128 + sig;
  const std::string next = ring_program_path(running_executable(), result.next_program).string();
  if (!screen.empty()) setenv(kHandoverScreenVariable, screen.c_str(), 1);
  sound::mark_ring_continues();
  char* argv[] = {const_cast<char*>(result.next_program.c_str()), nullptr};
  execv(next.c_str(), argv);
  std::fprintf(stderr, "%s: não foi possível iniciar %s: %s\n", self.c_str(), next.c_str(), std::strerror(errno));
  return 127;
}

}  // namespace voctest::common
