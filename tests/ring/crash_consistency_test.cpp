// kill -9 at random moments of real saves: a writer process runs the
// evaluation's save routine over and over, storing two tests in turn into
// the state file (Will mode) and into an archive (Capacity mode), and is
// killed. Afterwards every file holds one of the two tests, byte for byte,
// and the next save clears the temporaries the killed writers left.
//
// VOCTEST_CRASH_KILLS sets the number of kills (300 by default),
// VOCTEST_CRASH_SEED the random seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/state_file.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/save_routine.h"
#include "tests/support/child_process.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Two scored tests that differ in every record.
EvaluationState scored_test(int variant) {
  EvaluationState s;
  for (int i = 1; i <= kProfessions; ++i) {
    const auto k = static_cast<size_t>(i);
    s.arrays.entry[k] = std::string(kEntryLength, static_cast<char>('A' + variant));
    s.arrays.score[k] = static_cast<float>(1000 * variant + i);
    s.arrays.ranking[k] = static_cast<float>((i + variant) % 216);
  }
  for (int q = 1; q <= 180; ++q) s.arrays.rating[q] = static_cast<float>((q + variant) % 10);
  s.arrays.rating[187] = 1;
  s.arrays.rating[188] = 2;
  s.study_grade = static_cast<float>(variant + 3);
  s.reopened_from = "ana.krk";  // saved again under its own name: no question
  return s;
}

// One save of each kind, as dalvo2 makes them.
void save_both(Console& console, HeadlessPlatform& platform, EvaluationState state) {
  state.will_mode = 1;
  state.saved_grade = state.study_grade;
  state.run_stage() = 3;
  save_routine(console, state);  // the state file
  state.will_mode = 0;
  platform.type("ana\r");
  save_routine(console, state);  // ana.krk
}

[[noreturn]] void write_for_ever(const std::string& dir) {
  HeadlessPlatform platform;
  platform.idle_poll_limit = 1000;
  Console console(platform, dir);
  const EvaluationState tests[] = {scored_test(0), scored_test(1)};
  for (int i = 1;; ++i) save_both(console, platform, tests[i % 2]);
}

int temporaries_in(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().filename().string().front() == '.';
  return n;
}

TEST(CrashConsistency, KilledSavesLeaveTheOldFileOrTheNewOne) {
  const long kills = env_number("VOCTEST_CRASH_KILLS", 300);
  const auto seed = static_cast<unsigned>(env_number("VOCTEST_CRASH_SEED", 20261223));

  // The bytes of each test in each file, from saves that were not killed.
  std::string state_bytes[2], archive_bytes[2];
  for (int v = 0; v < 2; ++v) {
    TempDir clean;
    HeadlessPlatform p;
    Console c(p, clean.path());
    save_both(c, p, scored_test(v));
    state_bytes[v] = read_bytes(clean.file("pro.dat"));
    archive_bytes[v] = read_bytes(clean.file("ana.krk"));
  }
  ASSERT_NE(state_bytes[0], state_bytes[1]);
  ASSERT_EQ(archive_bytes[0].size(), 27090u);

  TempDir dir;
  {
    HeadlessPlatform p;
    Console c(p, dir.path());
    save_both(c, p, scored_test(0));
  }

  // A save of both files takes a few milliseconds; the kills fall anywhere
  // in the first few saves of each writer, its start included.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 12000);
  long inside_a_commit = 0;
  int most_temporaries = 0;
  for (long k = 0; k < kills; ++k) {
    ChildProcess writer([&] { write_for_ever(dir.path()); });
    ASSERT_TRUE(writer);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(writer.pid(), SIGKILL), 0);
    const int status = writer.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

    const std::string state = read_bytes(dir.file("pro.dat"));
    const std::string archive = read_bytes(dir.file("ana.krk"));
    ASSERT_TRUE(state == state_bytes[0] || state == state_bytes[1]) << "kill " << k << ", seed " << seed;
    ASSERT_TRUE(archive == archive_bytes[0] || archive == archive_bytes[1]) << "kill " << k << ", seed " << seed;
    const int left = temporaries_in(dir.path());
    inside_a_commit += left > 0;
    most_temporaries = std::max(most_temporaries, left);
  }
  // Each writer clears what the killed ones before it left.
  EXPECT_LE(most_temporaries, 5) << "temporaries pile up";
  {
    HeadlessPlatform p;
    Console c(p, dir.path());
    save_both(c, p, scored_test(1));
  }
  EXPECT_EQ(temporaries_in(dir.path()), 0);
  EXPECT_EQ(read_bytes(dir.file("pro.dat")), state_bytes[1]);

  std::printf("kills survived: %ld (%ld fell inside a commit and left a temporary; at most %d at once), seed %u\n",
              kills, inside_a_commit, most_temporaries, seed);
  RecordProperty("kills", static_cast<int>(kills));
  RecordProperty("kills_inside_a_commit", static_cast<int>(inside_a_commit));
  EXPECT_GT(inside_a_commit, 0) << "no kill fell inside a commit: the delays miss the saves";
}

}  // namespace
