// The speaker of the programs in a real terminal, recorded with
// TARVELIN_SOM across the hand-over from the launcher to the
// questionnaire: the start logo, the start menu, the information screen,
// a study question's click and the closing beep, each at its pitch; with
// the sound switched off in the menu the questionnaire is silent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/platform/speaker.h"
#include "tests/support/recording.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

using sound::kSampleRate;

std::string launcher_recording_to(const std::string& path) {
  return "export TARVELIN_SOM='" + path + "'; exec " VOCTEST_BIN_DIR "/tarvelin";
}

// Polls until the recording holds `ticks` clock ticks of sound.
bool wait_for_ticks(const std::string& path, double ticks) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (static_cast<double>(read_wav(path).samples.size()) >= tick_samples(ticks, kSampleRate) - 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The ticks heard after the start logo's 50 Hz legs, and how many of those
// there were.
std::vector<double> after_the_logo(const std::string& path, size_t* logo_ticks) {
  std::vector<double> heard = tick_frequencies(read_wav(path).samples, kSampleRate);
  const auto first = std::find_if(heard.begin(), heard.end(), [](double f) { return std::abs(f - 50) > 0.5; });
  *logo_ticks = static_cast<size_t>(first - heard.begin());
  return {first, heard.end()};
}

TEST(SoundInTerminal, StartMenuInformationAndStudyQuestionAreHeardAtTheirPitches) {
  TempDir dir;
  const std::string path = dir.file("som.wav");
  TmuxPane pane(launcher_recording_to(path), dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  ASSERT_TRUE(wait_for_ticks(path, 1));  // the logo's first leg is over
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.type("i");
  ASSERT_TRUE(pane.wait_for("(Enter: Continua)")) << pane.text();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.type("n");
  ASSERT_TRUE(pane.wait_for("01-Gosta de Estudar?")) << pane.text();
  pane.type("s");
  ASSERT_TRUE(pane.wait_for("02-Possui condições Financeiras ou")) << pane.text();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_exit()) << pane.text();

  size_t logo_ticks = 0;
  const std::vector<double> heard = after_the_logo(path, &logo_ticks);
  EXPECT_GE(logo_ticks, 1u);
  // The menu's first tone is silent (the sound is not on yet); the
  // information screen's 3000 Hz and the click of its key; the menu again at
  // 5000 Hz; the first phase's 5000 Hz and the click of an answer; the beep
  // of the way out.
  EXPECT_TRUE(pitches_are(heard, {0, 3000, 100, 5000, 5000, 100, 800, 800, 800, 800}));
}

TEST(SoundInTerminal, SoundSwitchedOffInTheMenuLeavesTheQuestionsSilent) {
  TempDir dir;
  const std::string path = dir.file("som.wav");
  TmuxPane pane(launcher_recording_to(path), dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.type("s");
  pane.type("n");
  ASSERT_TRUE(pane.wait_for("01-Gosta de Estudar?")) << pane.text();
  pane.type("s");
  ASSERT_TRUE(pane.wait_for("02-Possui condições Financeiras ou")) << pane.text();
  pane.type("n");
  ASSERT_TRUE(pane.wait_for("03-Pretende fazer ou fez")) << pane.text();
  pane.type("s");
  ASSERT_TRUE(pane.wait_for("04-Prefere mais a Prática que")) << pane.text();
  // Ended by a signal rather than by Esc, whose beep is not a tone.
  ASSERT_GT(pane.pid(), 0);
  kill(pane.pid(), SIGTERM);
  ASSERT_TRUE(pane.wait_for_exit()) << pane.text();

  size_t logo_ticks = 0;
  const std::vector<double> heard = after_the_logo(path, &logo_ticks);
  // The menu's tone, the first phase's and three clicks, all silent.
  EXPECT_TRUE(pitches_are(heard, {0, 0, 0, 0, 0}));
  const std::vector<std::int16_t> samples = read_wav(path).samples;
  const auto logo_end = static_cast<std::ptrdiff_t>(tick_samples(static_cast<double>(logo_ticks), kSampleRate) + 4);
  EXPECT_TRUE(std::all_of(samples.begin() + std::min<std::ptrdiff_t>(logo_end, std::ssize(samples)), samples.end(),
                          [](std::int16_t s) { return s == 0; }));
}

TEST(SoundInTerminal, ARecordingThatCannotBeMadeLeavesTheProgramsAsTheyAreAndOneLine) {
  TempDir dir;
  const std::string nowhere = dir.file("no-such-folder/som.wav");
  TmuxPane pane(launcher_recording_to(nowhere) + " 2>" + dir.file("stderr.txt"), dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  EXPECT_EQ(pane.row(25).rfind("(Esc: Sair)", 0), 0u) << pane.row(25);
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_exit()) << pane.text();
  // Both programs failed to record; the line is there once.
  const std::string said = read_bytes(dir.file("stderr.txt"));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(nowhere), std::string::npos) << said;
}

}  // namespace
