#include "common/platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "base/cp850.h"
#include "base/errors.h"
#include "common/handover_screen.h"
#include "common/platform/printer.h"
#include "common/platform/program_location.h"
#include "common/platform/size_notice.h"
#include "common/platform/speaker.h"
#include "common/platform/terminal_keys.h"


namespace {

volatile sig_atomic_t g_termination_signal = 0;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_resized = 0;
// Written by the fatal-signal handler: what puts the terminal back.
char g_reset_sequence[256];
size_t g_reset_length = 0;
struct termios g_saved_termios;
bool g_have_termios = false;

// Signals from outside that end the program (besides the real-time ones):
// the next key poll unwinds to main, which restores the terminal. SIGPIPE
// stays ignored, so that a printer that goes away is an error, not an end.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR};
// Faults of the program itself: the terminal is put back at once, then the
// signal does what it would have done.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// A key wait that finds the terminal readable but nothing to read this many
// times in a row has reached the end of the terminal's input.
constexpr int kEmptyWakeupsAtEnd = 2;

extern "C" void on_termination_signal(int sig) { g_termination_signal = sig; }
extern "C" void on_stop_signal(int) { g_stop_requested = 1; }
extern "C" void on_resize_signal(int) { g_resized = 1; }

extern "C" void on_fatal_signal(int sig) {
  if (g_reset_length) {
    ssize_t ignored = write(STDOUT_FILENO, g_reset_sequence, g_reset_length);
    (void)ignored;
  }
  if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

void append_cap(const char* cap) {
  if (!cap || cap == reinterpret_cast<const char*>(-1)) return;
  const size_t n = std::strlen(cap);
  if (g_reset_length + n >= sizeof g_reset_sequence) return;
  std::memcpy(g_reset_sequence + g_reset_length, cap, n);
  g_reset_length += n;
}

// Colour numbers of a colour text screen -> curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class TerminalPlatform : public Platform {
 public:
  TerminalPlatform() {
    if (tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) g_have_termios = true;
    if (const char* handed = std::getenv(kHandoverScreenVariable)) inherited_ = decode_handover_screen(handed);
    unsetenv(kHandoverScreenVariable);
    terminal_ = newterm(nullptr, stdout, stdin);
    if (!terminal_) throw std::runtime_error("this terminal type is unknown (check TERM)");
    set_term(terminal_);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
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
    append_cap(tigetstr("sgr0"));
    append_cap(tigetstr("cnorm"));
    append_cap(tigetstr("rmkx"));
    append_cap(tigetstr("rmcup"));
    install_signal_handlers();
    check_size();
  }

  ~TerminalPlatform() override { restore(); }

  void restore() {
    if (!terminal_) return;
    const std::string sound_note = speaker_->close();
    curs_set(1);
    endwin();
    delscreen(terminal_);
    terminal_ = nullptr;
    if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_reset_length = 0;
    if (!sound_note.empty()) std::fprintf(stderr, "%s\n", sound_note.c_str());
  }

  TimePoint now() override { return Clock::now(); }

  std::string wait_key(TimePoint until) override {
    for (;;) {
      if (g_termination_signal) throw Interrupted{g_termination_signal};
      if (g_stop_requested) stop_until_continued();
      if (g_resized) follow_resize();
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
        if (g_termination_signal || g_stop_requested) continue;
        if (now() >= until) return "";
        continue;
      }
      maybe_buffered_ = true;
      empty_wakeups_ = 0;
      std::string key = kind == KEY_CODE_YES ? function_key(ch)
                        : ch == 27              ? escape_or_alt()
                                                : console_key(false, ch);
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
  // Esc. One that is not an Alt key is kept for the next poll.
  std::string escape_or_alt() {
    wint_t next;
    const int kind = wget_wch(stdscr, &next);
    if (kind == ERR) return "\x1b";
    if (kind == OK) {
      std::string alt = alt_key(next);
      if (!alt.empty()) return alt;
    }
    pending_ = kind == KEY_CODE_YES ? function_key(next) : console_key(false, next);
    return "\x1b";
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

  // Ctrl+Z: the shell gets its terminal back while the program is stopped;
  // on SIGCONT the screen is drawn again as it was.
  void stop_until_continued() {
    g_stop_requested = 0;
    endwin();
    if (g_have_termios) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_termios);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    install_stop_handler();
    // The terminal may have been resized while the shell had it.
    take_terminal_size();
    clear();
    full_redraw_ = true;
    redraw();
    if (!have_shown_) refresh();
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
    g_resized = 0;
    take_terminal_size();
    redraw();
  }

  static void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked poll wakes up
    for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    for (int sig : kFatalSignals) sigaction(sig, &fatal, nullptr);
    signal(SIGPIPE, SIG_IGN);
    install_stop_handler();
    struct sigaction resize {};
    resize.sa_handler = on_resize_signal;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = 0;  // no SA_RESTART: a blocked poll wakes up
    sigaction(SIGWINCH, &resize, nullptr);
  }

  // Replaces curses' own handler, which does its work inside the handler.
  static void install_stop_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTSTP, &sa, nullptr);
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
    std::fprintf(stderr, "%s: needs a terminal (80 columns, 25 rows)\n", self.c_str());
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
  if (g_termination_signal) return 128 + g_termination_signal;
  const std::string next = ring_program_path(running_executable(), result.next_program).string();
  if (!screen.empty()) setenv(kHandoverScreenVariable, screen.c_str(), 1);
  sound::mark_ring_continues();
  char* argv[] = {const_cast<char*>(result.next_program.c_str()), nullptr};
  execv(next.c_str(), argv);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", self.c_str(), next.c_str(), std::strerror(errno));
  return 127;
}
