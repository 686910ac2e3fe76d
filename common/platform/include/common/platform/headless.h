#pragma once

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace voctest::common {

// Thrown when a test's key script has run dry and the program goes on
// waiting: the test is over, whatever the program would do next.
struct ScriptExhausted {};

// A platform for tests: keys come from a script, time is virtual (a wait
// advances the clock instead of sleeping), tones, beeps and printed bytes
// are recorded.
class HeadlessPlatform : public Platform {
 public:
  struct Tone {
    int frequency;
    double seconds;
    TimePoint start;
  };

  // Queues a key text ("a", "\r", "\x1b", or "\0H"-style two-character
  // keys), delivered once `after_polls` polls have passed since the key
  // before it was taken.
  void press(std::string key, long after_polls = 0);
  // Queues every byte of a CP850 text as one key.
  void type(std::string_view text);
  // Keys still queued.
  size_t keys_left() const { return keys_.size(); }

  TimePoint now() override { return now_; }
  std::string wait_key(TimePoint until) override;
  void present(const Screen& screen, int cursor_row, int cursor_col, bool cursor_visible) override;
  void tone(int frequency, double seconds, TimePoint start) override;
  void beep() override { ++beeps; }
  void print_bytes(std::string_view bytes) override;
  void end_print_job() override;
  bool program_exists(std::string_view name) override { return programs.count(std::string(name)) > 0; }
  std::time_t wall_clock() override { return wall_time; }
  void note_question(int question) override { questions.push_back(question); }

  // Recorded output and settings a test may change.
  std::vector<Tone> tones;
  int beeps = 0;
  std::vector<int> questions;  // each question noted, in order
  std::string printed;         // every byte sent to the printer
  int print_jobs = 0;          // jobs ended
  bool printer_online = true;
  std::set<std::string> programs{"tarvelin", "dalvo1", "dalvo2"};
  long polls = 0;
  long idle_poll_limit = 4'000'000;  // polls without a queued key before ScriptExhausted
  int presents = 0;
  std::time_t wall_time = 0;

 private:
  struct Key {
    std::string text;
    long after_polls;
  };
  std::deque<Key> keys_;
  TimePoint now_{};
  long idle_polls_ = 0;
};

}  // namespace voctest::common
