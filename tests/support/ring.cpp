/*
 * Runs programs one after another on one console and gives tests the key scripts, scratch
 * directory and screen readers for it. A test puts its keys on the platform first; run_ring then
 * finds each program's body by name and follows the name it hands over, until there is none, the
 * limit is reached or the keys run out.
 */
#include "tests/support/ring.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/cp850.h"
#include "base/errors.h"
#include "evaluation/evaluation.h"
#include "launcher/launcher.h"
#include "questionnaire/questionnaire.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::launcher;
using namespace voctest::questionnaire;
using namespace voctest::evaluation;
using namespace voctest::scoring;

namespace {

ProgramBody body_of(const std::string& name) {
  if (name == "tarvelin") return tarvelin;
  if (name == "dalvo1") return dalvo1;
  if (name == "dalvo2") return dalvo2;
  throw std::invalid_argument("no program " + name);
}

}  // namespace

void press_new_test(HeadlessPlatform& platform, const AnswerKeys& keys) {
  platform.press(" ");
  platform.press("n");
  for (bool yes : keys.study) platform.press(yes ? "s" : "n");
  platform.press(keys.sex);
  platform.press(keys.analysis == Analysis::rapid ? "r" : "d");
  for (int q = 1; q <= kAptitudeQuestions; ++q) platform.press(keys.answers[q]);
}

void press_capacity_saved_as_ana(HeadlessPlatform& platform) {
  platform.press("c");
  platform.press("a", 3000);
  platform.type("na\r");
  platform.press("v");
  platform.press("\x1b");
}

// The limit ends a ring whose programs keep handing over in a circle. An unknown name throws out
// of here.
RingRun run_ring(Console& console, const std::string& first, int max_programs) {
  RingRun run;
  std::string next = first;
  for (int n = 0; n < max_programs && !next.empty(); ++n) {
    run.programs.push_back(next);
    try {
      run.last = run_body(console, body_of(next));
    } catch (const ScriptExhausted&) {
      // The program cut short is already in programs, but last still holds the result of the one
      // before it.
      run.script_exhausted = true;
      console.close_all_quietly();
      return run;
    }
    next = run.last.outcome == ProgramResult::Outcome::handed_over ? run.last.next_program : "";
  }
  return run;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "voctest.XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so templ must be writable and holds the
  // path afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int error_number_of(const std::function<void()>& f) {
  try {
    // Other exceptions than ConsoleError pass on to the caller.
    f();
  } catch (const ConsoleError& e) {
    return e.number();
  }
  return 0;
}

std::string screen_text(const Console& console, int row, int col, int length) {
  std::string cp;
  // Columns past the right edge are cut off, so the text can be shorter than length.
  for (int c = col; c < col + length && c <= kColumns; ++c) cp += static_cast<char>(console.screen().at(row, c).ch);
  return utf8_from_cp850(cp);
}

std::string screen_row(const Console& console, int row) { return screen_text(console, row, 1, kColumns); }
