/*
 * Feeds damaged archives and state files to the programs and checks that they are shown or refused
 * without any file being altered. Helpers build the bytes: sound records first, then doubles and
 * junk written over chosen offsets. Each case gets its own temporary directory and a headless
 * platform with scripted keys, takes a snapshot of the directory, runs the program body and
 * compares the snapshot afterwards. The last test spoils one field of a sound state at a time and
 * expects a refusal that names it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include "common/program.h"
#include "content/catalogue.h"
#include "evaluation/evaluation.h"
#include "questionnaire/questionnaire.h"
#include "scoring/archive_check.h"
#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;
using namespace voctest::evaluation;

namespace {

// Maps each file name to its bytes, so comparing two snapshots reveals a file that was created or
// removed as well as one whose content changed. Only the top level is listed.
std::map<std::string, std::string> directory_contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename().string()] = read_file(dir, e.path().filename().string());
  return files;
}

// Records count from 1, so record 190 at offset 0 begins 189 record lengths into the string. A
// write that would run past the end is dropped without a sign, so a string that is too short keeps
// its old bytes.
void put_double(std::string& bytes, int record, int offset, double value) {
  const auto at = static_cast<size_t>(record - 1) * kRecordLength + static_cast<size_t>(offset);
  if (at + 8 <= bytes.size()) std::memcpy(bytes.data() + at, &value, 8);
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// An archive whose numbers and texts are everything a damaged disk can hold.
std::string hostile_archive() {
  std::string bytes = record_bytes(answered_test(3, 5), kProfessions);
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {std::nan(""), inf, -inf, 1e300, -1e300, -5, 3e9, 65535.5, 1e-300, -0.0};
  for (int i = 1; i <= kProfessions; ++i) {
    // The record number picks the value modulo 10. Record 6 takes 3e9 as ranking and score and
    // keeps its rating; record 10 takes NaN as score and rating and gets 9999 as ranking.
    const double v = values[static_cast<size_t>(i) % std::size(values)];
    put_double(bytes, i, 110, i % 3 == 0 ? v : 9999);       // ranking
    put_double(bytes, i, 118, i % 2 == 0 ? v : 40000 + i);  // score
    if (i % 5 == 0) put_double(bytes, i, 0, v);             // ratings
  }
  put_double(bytes, 190, 0, std::nan(""));  // study grade
  for (int i = 1; i <= kProfessions; i += 7) {
    // The junk covers offsets 8 to 109, between the rating and the ranking, so the numbers set
    // above survive.
    const auto at = static_cast<size_t>(i - 1) * kRecordLength + 8;
    const std::string junk = random_bytes(102, static_cast<unsigned>(i));
    std::memcpy(bytes.data() + at, junk.data(), 102);
  }
  return bytes;
}

struct DamagedCase {
  const char* what;
  std::string archive;
  bool opens = false;  // the archive is sound: the results are shown and printed
};

TEST(DamagedFiles, ArchivesAreShownOrRefusedAndNoFileChanges) {
  std::string long_archive = record_bytes(answered_test(3, 5), 215);
  // Records 216 to 300 hold numbers far out of range, yet the case is marked as opening: what
  // follows record 215 must not get the archive refused.
  for (int i = 216; i <= 300; ++i) long_archive += encode_record(-1e30f, std::string(102, 'z'), 1e9f, 1e9f);
  std::string stage_two = record_bytes(answered_test(3, 5), kProfessions);
  // Record 189 holds the run stage. An archive made by a run carries 3, and one that says 2 must
  // open all the same.
  put_double(stage_two, 189, 0, 2);
  const DamagedCase cases[] = {
      {"100 bytes of 0xFF", std::string(100, '\xFF')},
      {"one record and a half", record_bytes(answered_test(3, 5), 1) + std::string(63, '\x7F')},
      {"300 records", long_archive, true},
      {"hostile numbers and names", hostile_archive()},
      {"random bytes", random_bytes(215 * 126, 42)},
      {"random bytes, 40 records", random_bytes(40 * 126 + 5, 7)},
      {"run stage 2 inside", stage_two, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    HeadlessPlatform platform;
    platform.idle_poll_limit = 2000;
    Console console(platform, dir.path());
    // A sound state at run stage 1 brings up the archive dialog, where the keys below ask for
    // x.krk.
    write_file(dir, "pro.dat", record_bytes(answered_test(1, 5), kProfessions));
    write_file(dir, "x.krk", c.archive);
    const auto before = directory_contents(dir);
    platform.press("s");
    platform.type("x\r");
    for (const char* k : {"v", "c", "i", "v"}) platform.press(k);
    EXPECT_THROW(run_body(console, dalvo2), ScriptExhausted) << c.what;
    EXPECT_TRUE(directory_contents(dir) == before) << c.what;
    EXPECT_EQ(platform.printed.find("(em %)") != std::string::npos, c.opens) << "the list was printed: " << c.what;
    EXPECT_EQ(screen_shows(console, "  Arquivo danificado, não pode ser aberto  x.krk"), !c.opens) << c.what;
    EXPECT_EQ(platform.keys_left(), 0u) << c.what;
  }
}

TEST(DamagedFiles, StateFileThatIsShortOrHostile) {
  std::string hostile = hostile_archive();
  // Run stage 2 stands for a test that is answered but not yet scored; records 187 and 188 are sex
  // and school level.
  put_double(hostile, 189, 0, 2);
  put_double(hostile, 187, 0, std::nan(""));
  put_double(hostile, 188, 0, -1e300);
  const DamagedCase cases[] = {
      {"empty", ""},
      {"three bytes", "\x01\x02\x03"},
      {"random bytes", random_bytes(215 * 126, 3)},
      {"hostile, to be scored", hostile},
  };
  for (const auto& c : cases) {
    TempDir dir;
    HeadlessPlatform platform;
    platform.idle_poll_limit = 2000;
    Console console(platform, dir.path());
    write_file(dir, "pro.dat", c.archive);
    const auto before = directory_contents(dir);
    // Whatever screen comes first, C and an empty name lead on, Esc ends.
    // (A scoring run reads and drops keys, hence the delays.)
    for (const char* k : {"c", "\r", "t", " ", " ", "\x1b", "\x1b", "\x1b", "\x1b"}) platform.press(k, 1000);
    // Ending normally and running out of keys both pass. An error_reported outcome fails, and so
    // does another exception, which leaves the try block uncaught.
    try {
      const ProgramResult result = run_body(console, dalvo2);
      EXPECT_NE(result.outcome, ProgramResult::Outcome::error_reported) << c.what;
    } catch (const ScriptExhausted&) {
    }
    EXPECT_TRUE(directory_contents(dir) == before) << c.what;
  }
}

// A state file as the launcher writes it: the catalogue, run stage 1 and
// nothing asked yet.
StateArrays fresh_state() {
  StateArrays a(kProfessions);
  build_catalogue(a);
  a.rating[kRunStageSlot] = 1;
  return a;
}

// spoil changes the decoded arrays before they are written to pro.dat, and reason is the exact
// text the program must give. Array indexes equal record numbers: rating[17] is reported as
// question 17, score[9] as record 9.
struct StateDamage {
  const char* what;
  std::function<void(StateArrays&)> spoil;
  const char* reason;
  bool also_fresh;  // damage in a file straight from the launcher too
};

TEST(DamagedFiles, StateFileIsRefusedWithItsReasonBeforeAnythingIsBuiltOnIt) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // A sex or school level of 0 is damage only in an answered test, since a launcher's file has
  // nothing asked yet; hence also_fresh is false there.
  const StateDamage cases[] = {
      {"answer above nine", [](StateArrays& a) { a.rating[17] = 12; }, "resposta da questão 17 fora da escala de 0 a 9",
       true},
      {"answer not whole", [](StateArrays& a) { a.rating[30] = 2.5f; },
       "resposta da questão 30 não é um número inteiro de 0 a 9", true},
      {"answer inside the scale, not whole", [](StateArrays& a) { a.rating[31] = 4.5f; },
       "resposta da questão 31 não é um número inteiro de 0 a 9", true},
      {"answer below zero", [](StateArrays& a) { a.rating[32] = -1; }, "resposta da questão 32 fora da escala de 0 a 9",
       true},
      {"answer NaN", [&](StateArrays& a) { a.rating[180] = nan; },
       "resposta da questão 180 não é um número inteiro de 0 a 9", true},
      {"unused slot infinite", [&](StateArrays& a) { a.rating[183] = inf; }, "registro 183 com número inválido", true},
      {"sex unasked after the questions", [](StateArrays& a) { a.rating[kSexSlot] = 0; },
       "sexo inválido no registro 187", false},
      {"sex three", [](StateArrays& a) { a.rating[kSexSlot] = 3; }, "sexo inválido no registro 187", true},
      {"school level unasked after the questions", [](StateArrays& a) { a.rating[kSchoolLevelSlot] = 0; },
       "escolaridade inválido no registro 188", false},
      {"run stage not whole", [](StateArrays& a) { a.rating[kRunStageSlot] = 2.5f; },
       "etapa do teste inválido no registro 189", false},
      {"run stage NaN", [&](StateArrays& a) { a.rating[kRunStageSlot] = nan; },
       "etapa do teste inválido no registro 189", false},
      {"grade huge", [](StateArrays& a) { a.rating[kStudyGradeSlot] = 1e30f; },
       "grau de estudo inválido no registro 190", true},
      {"entry with a control byte", [](StateArrays& a) { a.entry[5][30] = '\x07'; }, "profissão ilegível no registro 5",
       true},
      {"score negative", [](StateArrays& a) { a.score[9] = -1; }, "pontuação inválida no registro 9", true},
      {"score infinite", [&](StateArrays& a) { a.score[215] = -inf; }, "pontuação inválida no registro 215", true},
      {"score above possible", [](StateArrays& a) { a.score[9] = max_possible_score() + 1; },
       "pontuação inválida no registro 9", true},
      {"ranking past the list", [](StateArrays& a) { a.ranking[2] = 216; }, "classificação inválida no registro 2",
       true},
  };
  for (const StateDamage& c : cases) {
    struct Reader {
      const char* program;
      ProgramBody body;
      StateArrays test;
    };
    // A case with also_fresh runs three times: dalvo2 on an answered test at run stage 2, then
    // dalvo1 and dalvo2 on a fresh state at stage 1.
    std::vector<Reader> readers = {{"dalvo2", dalvo2, answered_test(2, 5)}};
    if (c.also_fresh) {
      readers.push_back({"dalvo1", dalvo1, fresh_state()});
      readers.push_back({"dalvo2", dalvo2, fresh_state()});
    }
    for (Reader& r : readers) {
      // Built before spoil runs, because a case may put NaN into the run stage and converting NaN
      // to int is undefined.
      const std::string what = std::string(c.what) + ", " + r.program + " at run stage " +
                               std::to_string(static_cast<int>(r.test.rating[kRunStageSlot]));
      c.spoil(r.test);
      TempDir dir;
      HeadlessPlatform platform;
      platform.idle_poll_limit = 2000;
      Console console(platform, dir.path());
      write_file(dir, "pro.dat", record_bytes(r.test, kProfessions));
      const auto before = directory_contents(dir);
      // A mark on the screen makes a program that merely clears it fail the comparison too.
      console.print_text("marca");
      const Screen screen = console.screen();
      // What would score the test and save it, had it been taken.
      platform.press("c");
      platform.type("x\r");

      EXPECT_EQ(run_body(console, r.body).outcome, ProgramResult::Outcome::ended) << what;
      EXPECT_EQ(console.screen(), screen) << what;
      EXPECT_TRUE(platform.tones.empty()) << what;
      // The c, the x and the Enter are all left, so the program refused the file without reading a
      // key.
      EXPECT_EQ(platform.keys_left(), 3u) << what;
      EXPECT_TRUE(directory_contents(dir) == before) << what;
      // The outcome is plain ended, so the refusal shows only here: asked with status 0,
      // exit_status_after returns 1 and writes the reason to stderr.
      testing::internal::CaptureStderr();
      EXPECT_EQ(exit_status_after(0, r.program), 1) << what;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(r.program) +
                                                            ": o arquivo pro.dat está danificado: " + c.reason +
                                                            "; o teste começa com tarvelin\n")
          << what;
    }
  }
}

}  // namespace
