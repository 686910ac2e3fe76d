// The launcher in a real terminal: the logo shows, a key ends it, the state
// file is written and the questionnaire is started next to it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/platform/program_location.h"
#include "common/program.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

TEST(LauncherInTerminal, LogoKeyStateFileAndHandOver) {
  TempDir dir;
  TmuxPane pane("exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("TARVELIN")) << pane.text();
  EXPECT_TRUE(pane.wait_for("PROFISSIONAL"));
  // After the first step the banner runs along row 25.
  ASSERT_TRUE(pane.wait_for("(Nao use o Mouse) vendas@example.com (Tarvelin 2.0 32 bits-ja a venda)    *Ctrl"));
  EXPECT_EQ(pane.row(25).rfind("(Nao use o Mouse) ", 0), 0u) << pane.row(25);
  pane.keys("x");
  // The questionnaire takes over and shows its start menu.
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  const std::string state = read_bytes(dir.file("pro.dat"));
  ASSERT_EQ(state.size(), 37800u);
  double stage;
  std::memcpy(&stage, state.data() + 188 * 126, sizeof stage);
  EXPECT_EQ(stage, 1.0);
  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for_exit());
}

// A copy of the launcher in a tree of its own, where the questionnaire is
// missing or something that is not a program stands in its place.
class LauncherWithoutQuestionnaire : public ::testing::TestWithParam<const char*> {};

TEST_P(LauncherWithoutQuestionnaire, IsReportedAsFileNotFound) {
  TempDir dir;
  const std::filesystem::path launcher = dir.file("tree/bin/tarvelin");
  std::filesystem::create_directories(launcher.parent_path());
  std::filesystem::copy_file(VOCTEST_BIN_DIR "/tarvelin", launcher);
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  const std::filesystem::path questionnaire = ring_program_path(launcher, "dalvo1");
  if (std::string(GetParam()) == "directory") std::filesystem::create_directories(questionnaire);
  TmuxPane pane("exec " + launcher.string(), dir.path());
  ASSERT_TRUE(pane.wait_for("TARVELIN")) << pane.text();
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for("Hit any key to return to system")) << pane.text();
  EXPECT_NE(pane.text().find("File not found"), std::string::npos);
  EXPECT_EQ(read_bytes(dir.file("pro.dat")).size(), 37800u);
  pane.keys("y");
  EXPECT_TRUE(pane.wait_for_exit());
}

INSTANTIATE_TEST_SUITE_P(Questionnaire, LauncherWithoutQuestionnaire, ::testing::Values("absent", "directory"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace

namespace {

class TooSmallTerminal : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(TooSmallTerminal, GetsTheWholeNoticeUntilEnlarged) {
  TempDir dir;
  const auto [width, height] = GetParam();
  TmuxPane pane("exec " VOCTEST_BIN_DIR "/tarvelin", dir.path(), width, height);
  ASSERT_TRUE(pane.wait_for("por favor.")) << pane.text();
  EXPECT_NE(pane.text().find("80 colunas"), std::string::npos) << pane.text();
  EXPECT_NE(pane.text().find("Aumente-a,"), std::string::npos) << pane.text();
  pane.resize(80, 25);
  EXPECT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  EXPECT_EQ(pane.text().find("80 colunas"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmallTerminal, ::testing::Values(std::pair{60, 20}, std::pair{20, 5}),
                         [](const auto& p) {
                           return std::to_string(p.param.first) + "x" + std::to_string(p.param.second);
                         });

struct SignalCase {
  const char* name;
  int exit_status;  // as the shell reports it
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << "SIG" << c.name; }

class SignalsInTerminal : public ::testing::TestWithParam<SignalCase> {};

// A signal ends the program whatever it is doing, and the terminal modes
// are as they were before it started.
TEST_P(SignalsInTerminal, EndTheProgramAndRestoreTheTerminal) {
  TempDir dir;
  TmuxPane pane("stty -g > before; " VOCTEST_BIN_DIR "/tarvelin; echo $? > status; stty -g > after", dir.path());
  ASSERT_TRUE(pane.wait_for("TARVELIN")) << pane.text();
  const std::string shell = std::to_string(pane.pid());
  ASSERT_EQ(std::system(("pkill -" + std::string(GetParam().name) + " -P " + shell + " -x tarvelin").c_str()), 0);
  ASSERT_TRUE(pane.wait_for_exit());
  EXPECT_EQ(read_bytes(dir.file("status")), std::to_string(GetParam().exit_status) + "\n");
  EXPECT_EQ(read_bytes(dir.file("before")), read_bytes(dir.file("after")));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsInTerminal,
                         ::testing::Values(SignalCase{"INT", 130}, SignalCase{"HUP", 129}, SignalCase{"TERM", 143},
                                           SignalCase{"SEGV", 139}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

}  // namespace
