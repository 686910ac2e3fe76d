/*
 * Turns arbitrary bytes into runs of the programs and aborts when a promise is broken. An input is
 * cut into flags, a key script and file contents; the files go into an emptied directory, the
 * program runs on a headless platform until it ends or its keys run out, and the files it wrote
 * are then checked with their readers' own checks. Two smaller entry points test line input and
 * the hand-over screen directly.
 */
#include "tests/fuzz/fuzz_harness.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "common/console.h"
#include "common/handover_screen.h"
#include "common/platform/headless.h"
#include "common/program.h"
#include "common/state_file.h"
#include "evaluation/evaluation.h"
#include "questionnaire/questionnaire.h"
#include "scoring/archive_check.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::scoring;
using namespace voctest::questionnaire;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

// In a key script this byte and the next form one two-byte key.
constexpr unsigned char kScanPrefix = 0x00;
// In a key script the byte after this one is a waiting time for the next key, in steps of 16
// polls: FF 0A waits 160 polls.
constexpr unsigned char kDelayPrefix = 0xFF;
constexpr long kPollsPerDelayStep = 16;
// Bounds on what one input may ask for, so that a slow input is not taken
// for a hang: enough for a few hundred scoring runs.
constexpr size_t kMostKeys = 4096;
// Shared by all delays of one input. A single delay is at most 255 * 16 = 4080 polls, so it takes
// more than sixty to use this up.
constexpr long kMostDelayPolls = 1L << 18;
// Enough idle polls for a scoring run (880 rules, one poll each) to end
// when the keys have run out before it.
constexpr long kIdlePolls = 1000;
constexpr const char* kArchiveName = "x.krk";
// The head of the results list; the rest of the screen varies.
constexpr std::string_view kResultsHead = "DE SE ATINGIR";

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// Unlike assert, this still checks when NDEBUG is defined.
void check(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

// One data directory per process, emptied before each input.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string templ = (fs::temp_directory_path() / "voctest-fuzz.XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDirectory() {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& fresh() {
    for (const auto& e : fs::directory_iterator(path_)) fs::remove_all(e.path());
    return path_;
  }

 private:
  fs::path path_;
};

const fs::path& fresh_directory() {
  // Created at the first input and removed at normal exit. An abort runs no static destructors, so
  // the files of a failing input stay on disk.
  static ScratchDirectory dir;
  return dir.fresh();
}

void put_file(const fs::path& dir, const char* name, std::string_view bytes) {
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

StateArrays decoded(const std::string& bytes) {
  StateArrays test(kProfessions);
  decode_records(bytes, kProfessions, test);
  return test;
}

// The files of the directory as the input left them, by name.
using Files = std::map<std::string, std::string>;

// What the program wrote, it reads back: every state file and archive that
// differs from what the input put there passes the check of its reader.
void check_written_files(const fs::path& dir, const Files& before) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const std::string bytes = file_bytes(e.path());
    const auto given = before.find(name);
    // An untouched file is the input's own and may well be damaged; only what the program wrote
    // must pass.
    if (given != before.end() && given->second == bytes) continue;
    if (name == kStateFileName) {
      const StateArrays test = decoded(bytes);
      check(test.rating[kRunStageSlot] >= 1 && !find_test_damage(test, TestFile::state_file),
            "a state file that the programs write, they read back");
    } else if (name.size() > kArchiveExtension.size() && name.ends_with(kArchiveExtension)) {
      // The archive check also gets the size in bytes, which the decoded records no longer tell.
      check(!find_archive_damage(decoded(bytes), bytes.size()), "an archive that dalvo2 saves reopens");
    }
  }
}

// Takes `n` bytes (fewer when the input ends first).
std::string_view take(std::string_view& in, size_t n) {
  // substr shortens the count at the end of the input, and the size of the result is then removed,
  // so this never runs past the end.
  const std::string_view out = in.substr(0, n);
  in.remove_prefix(out.size());
  return out;
}

// Reads two bytes, low byte first: 2C 01 gives 300. A missing byte counts as zero, and a length
// beyond the input is cut by the take that uses it.
size_t take_length(std::string_view& in) {
  const std::string_view b = take(in, 2);
  size_t n = 0;
  for (size_t i = 0; i < b.size(); ++i) n |= static_cast<size_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return n;
}

enum class Delays { scripted, none };

// Translates bytes into key presses. FF 02 followed by S presses S after 32 polls; delays in a row
// add up, and one with no key after it has no effect.
void script_keys(HeadlessPlatform& platform, std::string_view keys, Delays delays = Delays::scripted) {
  long delay = 0, all_delays = 0;
  keys = keys.substr(0, kMostKeys);
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto b = static_cast<unsigned char>(keys[i]);
    // A prefix as the very last byte has nothing to go with, so it falls through and is pressed as
    // a plain key.
    if (b == kDelayPrefix && delays == Delays::scripted && i + 1 < keys.size()) {
      const long step =
          std::min(kPollsPerDelayStep * static_cast<unsigned char>(keys[++i]), kMostDelayPolls - all_delays);
      delay += step;
      all_delays += step;
    } else if (b == kScanPrefix && i + 1 < keys.size()) {
      platform.press(std::string{'\0', keys[++i]}, delay);
      delay = 0;
    } else {
      platform.press(std::string(1, keys[i]), delay);
      delay = 0;
    }
  }
}

// Compares row by row, so a text that wraps onto the next row is not found.
bool screen_shows(const Screen& screen, std::string_view text) {
  for (const auto& row : screen.cells) {
    std::string line;
    for (const Cell& c : row) line += static_cast<char>(c.ch);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Looks at the screen whenever the program takes a key.
class FuzzPlatform : public HeadlessPlatform {
 public:
  FuzzPlatform() { idle_poll_limit = kIdlePolls; }
  std::string wait_key(TimePoint until) override {
    std::string key = HeadlessPlatform::wait_key(until);
    // Runs only when a key was taken, and stays true once the list has been seen, even if later
    // screens replace it.
    if (!key.empty() && console && !results_shown) results_shown = screen_shows(console->screen(), kResultsHead);
    return key;
  }
  const Console* console = nullptr;
  bool results_shown = false;
};

FuzzRun run_program(ProgramBody body, FuzzPlatform& platform, const fs::path& dir) {
  FuzzRun run;
  {
    // The console lives only inside this block, so it is gone before the callers look at the
    // files. The pointer given to the platform is valid just as long.
    Console console(platform, dir);
    platform.console = &console;
    try {
      const ProgramResult result = run_body(console, body);
      if (result.outcome == ProgramResult::Outcome::handed_over) run.handed_over_to = result.next_program;
    } catch (const ScriptExhausted&) {
      // Running out of keys is an ordinary end for an input; handed_over_to then keeps its
      // default.
      console.close_all_quietly();
    }
  }
  run.results_shown = platform.results_shown;
  run.printed = platform.printed.size();
  return run;
}

}  // namespace

// Builds what the two program entry points take apart: one flag byte, the key count low byte
// first, the keys, then the rest. Two bytes hold at most 65,535, so longer scripts are refused.
std::string pack_program_input(std::uint8_t flags, std::string_view keys, std::string_view rest) {
  if (keys.size() > 0xFFFF) throw std::invalid_argument("too many keys");
  std::string out(1, static_cast<char>(flags));
  out += static_cast<char>(keys.size() & 0xFF);
  out += static_cast<char>(keys.size() >> 8);
  out += keys;
  out += rest;
  return out;
}

FuzzRun run_evaluation_input(std::string_view in) {
  // Flag 1 supplies a state file, 2 an archive and 4 takes the printer offline. An empty input
  // counts as no flags.
  const std::string_view flags = take(in, 1);
  const unsigned bits = flags.empty() ? 0 : static_cast<unsigned char>(flags[0]);
  const std::string_view keys = take(in, take_length(in));
  // The state carries its own length because the archive follows it; the archive is whatever
  // remains.
  const std::string_view state = take(in, take_length(in));
  const fs::path& dir = fresh_directory();
  Files before;
  if (bits & 1) before[kStateFileName] = state;
  if (bits & 2) before[kArchiveName] = in;
  for (const auto& [name, bytes] : before) put_file(dir, name.c_str(), bytes);
  FuzzPlatform platform;
  platform.printer_online = (bits & 4) == 0;
  script_keys(platform, keys);
  const FuzzRun run = run_program(dalvo2, platform, dir);
  check_written_files(dir, before);
  return run;
}

FuzzRun run_questionnaire_input(std::string_view in) {
  const std::string_view flags = take(in, 1);
  const unsigned bits = flags.empty() ? 0 : static_cast<unsigned char>(flags[0]);
  const std::string_view keys = take(in, take_length(in));
  const fs::path& dir = fresh_directory();
  Files before;
  // Nothing follows the state file here, so it takes the rest of the input without a length.
  if (bits & 1) before[kStateFileName] = in;
  for (const auto& [name, bytes] : before) put_file(dir, name.c_str(), bytes);
  FuzzPlatform platform;
  script_keys(platform, keys);
  const FuzzRun run = run_program(dalvo1, platform, dir);
  check_written_files(dir, before);
  return run;
}

void run_input_text_input(std::string_view in) {
  const std::string_view where = take(in, 2);
  HeadlessPlatform platform;
  platform.idle_poll_limit = 1;
  // Without delays, FF is typed like any other character and so reaches the line too.
  script_keys(platform, in, Delays::none);
  Console console(platform);
  // The remainder plus 1 keeps the start on the screen, from row 1 to the last row; a missing byte
  // means 1.
  const int row = where.size() > 0 ? 1 + static_cast<unsigned char>(where[0]) % kRows : 1;
  const int col = where.size() > 1 ? 1 + static_cast<unsigned char>(where[1]) % kColumns : 1;
  console.move_cursor(row, col);
  try {
    // Has no end of its own: input_text throws ScriptExhausted when the keys run out.
    for (;;) {
      const std::string line = console.input_text("Nome");
      check(line.size() <= 255, "a typed line holds at most 255 characters");
      // The length of 32 is given because the list starts with a zero byte, where a plain C string
      // would end.
      check(line.find_first_of(std::string_view("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
                                                32)) == std::string::npos,
            "control keys never enter the line");
      check(console.cursor_col() == 1 && !console.wrap_pending(), "Enter ends the row");
      check(console.cursor_row() >= 1 && console.cursor_row() <= kRows - 1, "the cursor stays in rows 1-24");
    }
  } catch (const ScriptExhausted&) {
  }
}

void run_handover_input(std::string_view in) {
  // Most inputs need not decode; those that do must have exactly one encoding.
  if (const auto screen = decode_handover_screen(in)) {
    check(encode_handover_screen(*screen) == in, "a text that decodes encodes back to itself");
  }
  // An empty input has no bytes to fill a screen with, and the remainder below would divide by
  // zero.
  if (in.empty()) return;
  Screen screen;
  size_t at = 0;
  for (auto& row : screen.cells) {
    for (Cell& c : row) {
      // Repeats the input over the whole screen, character first and then attribute. Three bytes
      // fill the cells with bytes 0 and 1, then 2 and 0, then 1 and 2.
      c.ch = static_cast<unsigned char>(in[at++ % in.size()]);
      c.attr = static_cast<std::uint8_t>(in[at++ % in.size()]);
    }
  }
  check(decode_handover_screen(encode_handover_screen(screen)) == screen, "a screen survives the hand-over");
}
