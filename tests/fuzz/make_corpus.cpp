// Makes the seed corpus of the fuzz targets from what the programs
// themselves write: a launcher's state file, a questionnaire's hand-over, an
// evaluation's state file and archive, a screen handed over. Run it from the
// build tree with the corpus folder as its argument:
//   build/test/bin/make_fuzz_corpus tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/handover_screen.h"
#include "common/platform/headless.h"
#include "tests/fuzz/fuzz_harness.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace fs = std::filesystem;

namespace {

// Keys in the harness's script form.
struct Keys {
  std::string bytes;
  Keys& type(const std::string& text) {
    bytes += text;
    return *this;
  }
  Keys& scan(int code) {
    bytes += std::string{'\0', static_cast<char>(code)};
    return *this;
  }
  // The next key comes only after a scoring run.
  Keys& after_scoring() {
    bytes += "\xFF\x40";  // 64 steps of 16 polls
    return *this;
  }
};

std::string length2(const std::string& bytes) {
  return std::string{static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)};
}

// Answers of a rapid test: every answer "yes", school level 1.
std::string rapid_test_keys() {
  std::string keys = "~mr";
  for (int q = 1; q <= 180; ++q) keys += q == 143 ? "1" : "s";
  return keys;
}

struct Files {
  std::string launcher_state;    // run stage 1
  std::string questioned_state;  // run stage 2
  std::string evaluated_state;   // run stage 3, after a Will-mode run
  std::string archive;
  std::string screen;  // the screen the questionnaire hands over
};

Files files_from_the_programs() {
  Files f;
  {
    TempDir dir;
    HeadlessPlatform platform;
    platform.idle_poll_limit = 20000;
    Console console(platform, dir.path());
    platform.press(" ");
    run_ring(console, "tarvelin", 1);
    f.launcher_state = read_bytes(dir.file("pro.dat"));
    platform.type(rapid_test_keys());
    const RingRun run = run_ring(console, "dalvo1", 1);
    if (run.last.next_program != "dalvo2") throw std::runtime_error("the questionnaire did not hand over");
    f.questioned_state = read_bytes(dir.file("pro.dat"));
    f.screen = encode_handover_screen(console.screen());
    platform.press("c");
    platform.press("x", 3000);
    platform.press("\r");
    platform.press("\x1b");
    run_ring(console, "dalvo2", 1);
    f.archive = read_bytes(dir.file("x.krk"));
  }
  {
    TempDir dir;
    HeadlessPlatform platform;
    platform.idle_poll_limit = 20000;
    Console console(platform, dir.path());
    std::ofstream(dir.file("pro.dat"), std::ios::binary) << f.questioned_state;
    platform.press("v");
    platform.press("\x1b", 3000);
    run_ring(console, "dalvo2", 1);
    f.evaluated_state = read_bytes(dir.file("pro.dat"));
  }
  for (const std::string* s : {&f.launcher_state, &f.questioned_state, &f.evaluated_state, &f.archive}) {
    if (s->empty()) throw std::runtime_error("a program wrote no file");
  }
  return f;
}

constexpr std::uint8_t kStateFile = 1, kArchive = 2, kPrinterOff = 4;

std::string evaluation_input(std::uint8_t flags, const Keys& keys, const std::string& state,
                             const std::string& archive = "") {
  return pack_program_input(flags, keys.bytes, length2(state) + state + archive);
}

void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  std::printf("%s/%s\n", dir.c_str(), name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const Files f = files_from_the_programs();

  const fs::path ev = out / "evaluation";
  put(ev, "capacity-saved-printed-assessed",
      evaluation_input(kStateFile, Keys().type("c").after_scoring().type("x\rvivc").scan(59).type("\x1b"),
                       f.questioned_state));
  put(ev, "will-all-listed-printed",
      evaluation_input(kStateFile, Keys().type("v").after_scoring().type("t  is\rvr"), f.questioned_state));
  put(ev, "archive-listed-reopened-printed",
      evaluation_input(kStateFile | kArchive, Keys().type("sx\rvic  a"), f.launcher_state, f.archive));
  put(ev, "archive-reopened-printer-off",
      evaluation_input(kStateFile | kArchive | kPrinterOff, Keys().type("sx\rvi vt"), f.evaluated_state, f.archive));
  put(ev, "archive-deleted",
      evaluation_input(kStateFile | kArchive, Keys().type("s*\rx\rsn"), f.launcher_state, f.archive));
  put(ev, "no-state-file", evaluation_input(0, Keys().type("c"), ""));

  const fs::path qu = out / "questionnaire";
  put(qu, "rapid-test", pack_program_input(kStateFile, rapid_test_keys(), f.launcher_state));
  std::string detailed = "i  n" + std::string(30, 's') + "fd";
  for (int q = 1; q <= 180; ++q) detailed += q == 143 ? '2' : static_cast<char>('0' + q * 3 % 10);
  put(qu, "study-profile-and-information", pack_program_input(kStateFile, detailed, f.launcher_state));
  put(qu, "run-stage-2", pack_program_input(kStateFile, "n", f.questioned_state));

  const fs::path it = out / "input_text";
  put(it, "names",
      std::string("\x05\x30", 2) +
          "ana\r  \"Ana, Maria\"  \rum,dois\rtr\x08\x08\x08"
          "tres\r\x1b\r");
  put(it, "long-line-at-the-bottom", std::string("\x18\x46", 2) + std::string(300, 'z') + "\r");
  put(it, "keys-without-characters", std::string("\x00\x00", 2) + std::string("a\0Hb\0\x85\x87\r", 9));

  const fs::path ho = out / "handover";
  put(ho, "questionnaire-screen", f.screen);
  put(ho, "short", f.screen.substr(0, 37));
  return 0;
}
