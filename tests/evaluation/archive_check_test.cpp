/*
 * Checks the test for damaged files from two sides: on arrays built in memory, and on files that
 * the programs themselves have written. The first half starts from a sound scored test, spoils one
 * value and expects the damage at that value's record. The second half runs the programs one after
 * another in a single directory, where pro.dat carries the test from each to the next and its run
 * stage climbs from 1 to 3. The keys for a run have to be queued before it starts, and the file is
 * saved aside wherever a later part must begin from it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "common/state_file.h"
#include "content/catalogue.h"
#include "content/rule_table.h"
#include "scoring/archive_check.h"
#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// A scored test as the save routine archives it.
StateArrays archived_test() {
  // The 3 is the run stage of a scored test. One score and one ranking place are set on top, so
  // that a sound test with results in it is what gets checked.
  StateArrays a = answered_test(3, 6);
  a.score[4] = 1234;
  a.ranking[1] = 4;
  return a;
}

// The length is a lower bound: ten records more than an archive needs are no damage. A filled-in
// catalogue is none either.
TEST(ArchiveCheck, AWrittenTestIsSound) {
  EXPECT_FALSE(find_archive_damage(archived_test(), kArchiveLength));
  EXPECT_FALSE(find_archive_damage(archived_test(), kArchiveLength + 10 * kRecordLength));
  StateArrays with_catalogue = archived_test();
  build_catalogue(with_catalogue);
  EXPECT_FALSE(find_archive_damage(with_catalogue, kArchiveLength));
}

// The limit is inclusive. A score equal to it passes here, while one point more is a fault in the
// table below.
TEST(ArchiveCheck, TheHighestScoreIsEveryRuleAtFullPoints) {
  float weights = 0;
  for (const Rule& r : kRules) weights += r.weight;
  EXPECT_EQ(max_possible_score(), 19 * weights);
  StateArrays a = archived_test();
  a.score[7] = max_possible_score();
  EXPECT_FALSE(find_archive_damage(a, kArchiveLength));
}

// The name becomes the end of the test's name, so it may hold just letters, digits and
// underscores. The record is the index that the spoilt value has in its array.
struct Fault {
  const char* name;
  std::function<void(StateArrays&)> spoil;
  int record;
};

class DamagedArchive : public testing::TestWithParam<Fault> {};

// Each case spoils a single value, so the record reported can come from no other fault.
TEST_P(DamagedArchive, IsFoundAtItsRecord) {
  StateArrays a = archived_test();
  GetParam().spoil(a);
  const auto found = find_archive_damage(a, kArchiveLength);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record, GetParam().record);
  EXPECT_FALSE(found->reason.empty());
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// Comparisons with NaN are false, so a check that merely asks for "below 0 or above 9" would let
// it pass.
const float kNaN = std::nanf("");

// Ratings, entries, scores and ranking places share one numbering, because a record holds one
// element of each. The ranking case takes 216 because a file of 27090 bytes has 215 records of 126
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedArchive,
    testing::Values(Fault{"answer_above_nine", [](StateArrays& a) { a.rating[12] = 10; }, 12},
                    Fault{"answer_not_whole", [](StateArrays& a) { a.rating[30] = 2.5f; }, 30},
                    Fault{"answer_nan", [](StateArrays& a) { a.rating[180] = kNaN; }, 180},
                    Fault{"unused_slot_infinite", [](StateArrays& a) { a.rating[183] = kInf; }, 183},
                    Fault{"sex_zero", [](StateArrays& a) { a.rating[187] = 0; }, 187},
                    Fault{"school_level_four", [](StateArrays& a) { a.rating[188] = 4; }, 188},
                    Fault{"run_stage_zero", [](StateArrays& a) { a.rating[189] = 0; }, 189},
                    Fault{"grade_negative", [](StateArrays& a) { a.rating[190] = -1; }, 190},
                    Fault{"entry_with_control_byte", [](StateArrays& a) { a.entry[5][3] = '\x07'; }, 5},
                    Fault{"score_infinite", [](StateArrays& a) { a.score[9] = kInf; }, 9},
                    Fault{"score_above_possible", [](StateArrays& a) { a.score[9] = max_possible_score() + 1; }, 9},
                    Fault{"score_negative", [](StateArrays& a) { a.score[9] = -1; }, 9},
                    Fault{"ranking_past_the_list", [](StateArrays& a) { a.ranking[2] = 216; }, 2}),
    [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

// One byte short is enough. Record 0 stands for the file as a whole, and the reason has to name
// the full length.
TEST(ArchiveCheck, AFileCutShortIsDamagedAsAWhole) {
  const auto found = find_archive_damage(archived_test(), kArchiveLength - 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->record, 0);
  EXPECT_NE(found->reason.find("27090"), std::string::npos);
}

// Sex and school level are 0 until the questionnaire has asked for them:
// only in a state file that comes straight from the launcher.
TEST(TestCheck, SexAndSchoolLevelMayBeUnaskedOnlyInAFreshStateFile) {
  const struct {
    TestFile file;
    float run_stage;
    bool unasked_sound;
  } cases[] = {
      {TestFile::state_file, 1, true}, {TestFile::state_file, 2, false}, {TestFile::state_file, 3, false},
      {TestFile::archive, 1, false},   {TestFile::archive, 3, false},
  };
  // Both slots go through every case: as answered, at 0, and at 4. In a state file of stage 1 the
  // 0 is sound; at stage 2 it is damage at that very slot.
  for (const auto& c : cases) {
    for (int slot : {kSexSlot, kSchoolLevelSlot}) {
      StateArrays a = answered_test(c.run_stage, 4);
      EXPECT_FALSE(find_test_damage(a, c.file)) << c.run_stage << " " << slot << ": asked";
      a.rating[slot] = 0;
      const auto found = find_test_damage(a, c.file);
      EXPECT_EQ(!found, c.unasked_sound) << c.run_stage << " " << slot;
      if (found) {
        EXPECT_EQ(found->record, slot);
      }
      a.rating[slot] = 4;
      EXPECT_TRUE(find_test_damage(a, c.file)) << c.run_stage << " " << slot << ": beyond the choices";
    }
  }
}

// Every file that the programs write on the road of a test, read back as
// the programs read it.
class WrittenFiles : public ::testing::Test {
 protected:
  TempDir dir;
  HeadlessPlatform platform;
  Console console{platform, dir.path()};

  void SetUp() override { platform.idle_poll_limit = 20000; }

  StateArrays state_file_as_read(float run_stage) {
    StateArrays read(kProfessions);
    read_state_file(console, read);
    EXPECT_EQ(read.rating[kRunStageSlot], run_stage);
    return read;
  }
  // The streamed text is evaluated on failure alone, so the reason is read just when there is
  // damage to read it from.
  void expect_sound_state_file(float run_stage, const char* what) {
    const auto damage = find_test_damage(state_file_as_read(run_stage), TestFile::state_file);
    EXPECT_FALSE(damage) << what << ": " << damage->reason;
  }
  void expect_sound_archive(const std::string& name) {
    StateArrays read(kProfessions);
    read_records(console, read, kProfessions, name);
    const auto damage = find_archive_damage(read, console.data_directory().length(name));
    EXPECT_FALSE(damage) << name << ": " << damage->reason;
  }
  // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
  // next line.
  void run(const char* program) {
    const RingRun ring = run_ring(console, program, 1);
    ASSERT_EQ(ring.programs, std::vector<std::string>{program});
  }
  void restore(const std::string& bytes) { write_file(dir, "pro.dat", bytes); }
  // Keys pressed during a scoring run are read and dropped by it.
  void after_run(const std::string& key) { platform.press(key, 3000); }
};

TEST_F(WrittenFiles, AreReadBackByThePrograms) {
  platform.press(" ");
  run("tarvelin");
  expect_sound_state_file(1, "the launcher's");
  const std::string fresh = read_file(dir, "pro.dat");

  platform.type("~mr");
  // Question 143 gets "2", other multiples of three get "5" and the rest "s": 1 and 2 are "s", 3
  // is "5".
  for (int q = 1; q <= kAptitudeQuestions; ++q) platform.press(q == 143 ? "2" : q % 3 ? "s" : "5");
  run("dalvo1");
  expect_sound_state_file(2, "the questionnaire's");
  // Kept at run stage 2, because the scoring run below overwrites pro.dat with stage 3.
  const std::string answered = read_file(dir, "pro.dat");

  // Capacity mode saved as an archive, then the same test in Will mode,
  // which saves into the state file.
  platform.press("c");
  after_run("x");
  platform.type("\r");
  for (const char* k : {"v", "r", "r", "v"}) platform.press(k);
  after_run("\x1b");
  run("dalvo2");
  expect_sound_archive("x.krk");
  expect_sound_state_file(3, "after a Will-mode run");

  // A run that Esc breaks off keeps its partial scores.
  restore(answered);
  platform.press("c");
  // The delay is far below the 3000 of after_run, so this Esc falls into the scoring instead of
  // after it.
  platform.press("\x1b", 200);
  run("dalvo2");
  expect_sound_state_file(3, "after a broken-off run");
  const StateArrays broken_off = state_file_as_read(3);
  EXPECT_GT(std::accumulate(broken_off.score.begin(), broken_off.score.end(), 0.0f), 0) << "scores of the first rules";

  // The questionnaire's "A= Arquivado" leaves the launcher's file to the evaluation.
  restore(fresh);
  // The file must stay the same to the byte: still at stage 1, it makes the evaluation open the
  // archive dialog instead of scoring.
  platform.press("a");
  run("dalvo1");
  EXPECT_EQ(read_file(dir, "pro.dat"), fresh);
  EXPECT_TRUE(run_ring(console, "dalvo2", 1).script_exhausted) << "the archive dialog waits for a key";
  EXPECT_TRUE(screen_shows(console, "Deseja Relação dos Testes Arquivados S/N?"));
  EXPECT_EQ(exit_status_after(0, "dalvo2"), 0) << "no program ended without its test";
}

}  // namespace
