#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/program.h"
#include "scoring/answered_test.h"

// Runs the programs of the ring in-process, one after another on one
// headless console, as the real programs hand over to one another: the
// screen, the data directory and the key script carry over.
struct RingRun {
  std::vector<std::string> programs;    // in the order they ran
  voctest::common::ProgramResult last;  // how the last one ended
  bool script_exhausted = false;        // the key script ran dry while a program waited
};

RingRun run_ring(voctest::common::Console& console, const std::string& first, int max_programs = 12);

// The keys of a new test from the launcher's logo through both phases of
// the questionnaire, up to the mode choice.
void press_new_test(voctest::common::HeadlessPlatform& platform, const voctest::scoring::AnswerKeys& keys);
// Then the Capacity run, its archive saved as "ana" once the run is over
// (keys pressed during the run are dropped), the list and the way out.
void press_capacity_saved_as_ana(voctest::common::HeadlessPlatform& platform);

// A fresh, empty data directory under the system's temporary directory,
// removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file ("" when it is missing).
std::string read_bytes(const std::string& path);

// The console error number that `f` raises, 0 when it raises none.
int error_number_of(const std::function<void()>& f);

// Screen rows as UTF-8 text (row 1..25), for assertions that read like
// the screen.
std::string screen_row(const voctest::common::Console& console, int row);
// Columns `col`..`col + length - 1` of a row as UTF-8.
std::string screen_text(const voctest::common::Console& console, int row, int col, int length);
