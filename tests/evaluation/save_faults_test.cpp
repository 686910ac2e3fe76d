#include <gtest/gtest.h>

#include <map>

#include "common/program.h"
#include "evaluation/evaluation.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/file_faults.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

using Call = FileFault::Call;
using Outcome = ProgramResult::Outcome;

std::map<std::string, std::string> directory_contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename().string()] = read_file(dir, e.path().filename().string());
  return files;
}

// joao.krk is reopened, its best twenty shown, and S saves it again under
// its own name (so no question is asked). With the disk failing at one
// call of that save: the message, the list again from memory, then Esc
// at its menu restarts from the state file and the archive dialog ends.
class SaveFaults : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    StateArrays archived = answered_test(3, 5, 9);
    for (int i = 1; i <= 30; ++i) archived.score[static_cast<size_t>(i)] = 5000.0f - static_cast<float>(i);
    write_file(dir, "joao.krk", record_bytes(archived, kProfessions));
    write_file(dir, "pro.dat", record_bytes(answered_test(1, 5), kProfessions));
  }

  // Runs dalvo2 with the keys up to the save, then `after`; the screen
  // as it was when the keys ran out, or when the program ended.
  ProgramResult run(HeadlessPlatform& p, Console& console, const std::vector<std::string>& after) {
    p.idle_poll_limit = 2000;
    p.press("s");
    p.type("joao\r");
    p.press("v");
    p.press("S");
    p.type("joao\r");
    for (const auto& k : after) p.press(k);
    try {
      return run_body(console, dalvo2);
    } catch (const ScriptExhausted&) {
      return {};
    }
  }

  int pwrites_of_a_save() {
    HeadlessPlatform p;
    Console console(p, dir.path());
    const std::string before = read_file(dir, "joao.krk");
    const FileFault count(Call::pwrite, 0, 1 << 30);
    run(p, console, {" ", "v", "\x1b"});
    write_file(dir, "joao.krk", before);
    return count.calls();
  }
};

TEST_F(SaveFaults, EveryFailingCallIsToldAndChangesNothing) {
  const int writes = pwrites_of_a_save();
  ASSERT_GE(writes, 216) << "the old content and 215 records";
  const struct {
    int err;
    const char* cause;
  } errors[] = {{ENOSPC, "Disco Cheio"},
                {EFBIG, "Arquivo Grande Demais"},
                {EIO, "Erro de Leitura/Gravacao no Disco"},
                {EACCES, "Acesso Negado"}};
  const std::pair<Call, int> points[] = {
      {Call::pwrite, 1}, {Call::pwrite, writes / 2}, {Call::pwrite, writes}, {Call::fsync, 1}, {Call::rename, 1}};
  const auto before = directory_contents(dir);
  int injected = 0;
  for (const auto& e : errors) {
    for (const auto& [call, n] : points) {
      const std::string where =
          std::string(e.cause) + " at call " + std::to_string(static_cast<int>(call)) + "/" + std::to_string(n);
      {
        HeadlessPlatform p;
        Console console(p, dir.path());
        const FileFault fault(call, e.err, n, 1);
        run(p, console, {});  // stops at the message
        ASSERT_EQ(fault.injected(), 1) << where;
        ++injected;
        const int r = row_starting_with(console, std::string("    Nao Foi Possivel Gravar joao.krk: ") + e.cause);
        ASSERT_GT(r, 0) << where << "\n" << screen_dump(console);
        EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr)) << where;
        EXPECT_EQ(p.beeps, 1) << where;
      }
      HeadlessPlatform p;
      Console console(p, dir.path());
      const FileFault fault(call, e.err, n, 1);
      // The list again, from memory; Esc at its menu is not acted on: the
      // state file is read and the archive dialog ends on that Esc.
      const ProgramResult result = run(p, console, {" ", "v", "\x1b"});
      injected += fault.injected();
      EXPECT_EQ(result.outcome, Outcome::ended) << where;
      EXPECT_EQ(p.keys_left(), 0u) << where;
      EXPECT_EQ(count_tones(p, 2000), 2) << where << ": the results after reopening and after the message";
      EXPECT_TRUE(directory_contents(dir) == before) << where;
    }
  }
  RecordProperty("faults_injected", injected);
}

TEST_F(SaveFaults, AnInterruptedCallIsMadeAgainAndTheSaveSucceeds) {
  const int writes = pwrites_of_a_save();
  const std::pair<Call, int> points[] = {
      {Call::pwrite, 1}, {Call::pwrite, writes}, {Call::fsync, 1}, {Call::rename, 1}};
  const std::string old = read_file(dir, "joao.krk");
  for (const auto& [call, n] : points) {
    write_file(dir, "joao.krk", old);
    HeadlessPlatform p;
    Console console(p, dir.path());
    const FileFault fault(call, EINTR, n, 1);
    run(p, console, {"\x1b"});
    EXPECT_EQ(fault.injected(), 1);
    EXPECT_FALSE(screen_shows(console, "Nao Foi Possivel Gravar"));
    EXPECT_NE(read_file(dir, "joao.krk"), old) << "saved with the ranking of the list";
    EXPECT_EQ(read_back(dir, "joao.krk").score[1], 4999);
    EXPECT_EQ(directory_contents(dir).size(), 2u) << "no temporary left";
  }
}

// In Will mode the results come only after the state file is written; a
// state file that cannot be written still lets them be seen once.
TEST_F(SaveFaults, WillModeStateFileThatCannotBeWrittenStillShowsTheResults) {
  write_file(dir, "pro.dat", record_bytes(answered_test(2, 5), kProfessions));
  const auto before = directory_contents(dir);
  HeadlessPlatform p;
  p.idle_poll_limit = 2000;
  Console console(p, dir.path());
  const FileFault full(Call::fsync, ENOSPC);
  p.press("v");
  p.press(" ", 3000);  // at the message, after the run
  p.press("v");
  EXPECT_THROW(run_body(console, dalvo2), ScriptExhausted);
  EXPECT_GT(row_of_place(console, 1), 0) << screen_dump(console);
  EXPECT_TRUE(screen_shows(console, "-Vont-"));
  EXPECT_TRUE(directory_contents(dir) == before);
}

}  // namespace
