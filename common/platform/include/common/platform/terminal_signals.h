#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// The signals of a program that holds the terminal. The handlers only note
// what came (and, for a fault of the program itself, put the terminal back
// before it dies); the key poll acts on the notes. Job control lives here
// too: stopping the program and waiting until it is continued in the
// foreground.
namespace voctest::common::terminal_signals {

// Installs the handlers: signals from outside that end the program, the
// faults, the stop signals of job control (SIGTSTP, SIGTTIN, SIGTTOU) and
// a resize. SIGPIPE is ignored, and so is the SIGXFSZ that the system
// sends when one of the program's own writes goes past the file-size
// limit: that write fails with EFBIG, which its caller reports.
void install();

// Keeps the terminal's line settings as the program found them, to be
// put back at the end, while stopped and after a fault.
// `after_output` waits until what was written has reached the terminal.
void save_terminal_modes();
void restore_terminal_modes(bool after_output);

// What a fault writes to the terminal before the program dies (the
// terminal's reset sequences, at most kFaultResetCapacity bytes); an empty
// text writes nothing.
inline constexpr std::size_t kFaultResetCapacity = 255;
void set_fault_reset(std::string_view sequence);

// The signal that asked the program to end, 0 while none did.
int ending_signal();

// The stop signal that came since the last call, 0 when none did.
int take_stop_request();

// An ending or a stop signal waits to be acted on.
bool signal_waiting();

// Whether the terminal was resized since the last call.
bool take_resize();

// Whether the program was continued since the last call (or the last stop
// of its own): after a SIGSTOP from elsewhere, which no handler sees, the
// terminal is as the shell left it. Continued in the background, the
// program first stops again until it runs in the foreground.
bool take_continued();

// Stops the program as `stop_signal` does by default. When the program
// holds the terminal, `give_back` runs first; when it is continued in the
// background it stops again before touching the terminal. Returns once it
// runs in the foreground again (or when the system would not stop it, as
// in a group whose shell is gone).
void stop_until_foreground(int stop_signal, const std::function<void()>& give_back);

}  // namespace voctest::common::terminal_signals
