#pragma once

#include <chrono>
#include <string>

// Drives a real program in an 80 x 25 tmux pane on a private server:
// keys go in with send-keys, the screen comes back with capture-pane.
// Waits poll the pane instead of sleeping for a fixed time. Every process
// of the pane's session is killed when the object goes; in the pane a
// sanitizer build does not check for leaks at exit.
class TmuxPane {
 public:
  // `command` runs through the shell in `workdir`.
  TmuxPane(const std::string& command, const std::string& workdir, int width = 80, int height = 25);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // tmux key names ("Escape", "Enter", "n", "Up").
  void keys(const std::string& names);
  // A literal text, every character a key.
  void type(const std::string& text);

  // The pane's rows as UTF-8 text, one line each.
  std::string text();
  // The same with colour escapes (capture-pane -e).
  std::string text_with_colours();
  // One row of the pane (1-based).
  std::string row(int n);

  // Polls until the pane shows `needle` (true) or the time runs out.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls until the program in the pane has ended.
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The process id of the program in the pane (0 once it has ended).
  int pid();
  void resize(int width, int height);
  // A value of the pane's state, as tmux formats it ("#{alternate_on}").
  std::string pane_format(const std::string& format);
  // The modes the program in the pane has set: tmux's flags of the pane
  // (alternate screen, cursor, keypad, ...) and the line settings of its
  // terminal (`stty -a`).
  std::string modes();
  // Closes the terminal under the program, as closing its window does.
  void close_terminal();

 private:
  std::string tmux(const std::string& args);
  std::string socket_;
  std::string config_;
  int session_ = 0;  // the pane's first process, which leads its session
};
