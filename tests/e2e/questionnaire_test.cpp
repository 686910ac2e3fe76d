// The questionnaire in a real terminal: from the launcher through the start
// menu and a whole test (the hidden "~" skips the first phase) to the
// hand-over to the evaluation, with the answers in "pro.dat".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

double rating_field(const std::string& file, int record) {
  double v = 0;
  if (file.size() >= static_cast<size_t>(record) * 126) std::memcpy(&v, file.data() + (record - 1) * 126, sizeof v);
  return v;
}

// Polls the state file until its run stage is `stage` (the file changes
// all at once, by rename).
bool wait_for_run_stage(const std::string& path, double stage, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (rating_field(read_bytes(path), 189) == stage) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int answer_of(int q) { return q == 143 ? 2 : (q * 3) % 10; }

TEST(QuestionnaireInTerminal, WholeTestFromTheLauncherToTheEvaluation) {
  TempDir dir;
  TmuxPane pane("exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  EXPECT_TRUE(pane.wait_for("I= Informaçoes"));
  EXPECT_NE(pane.row(2).find("Som:S"), std::string::npos) << pane.row(2);
  EXPECT_EQ(pane.row(25).rfind("(Esc: Sair)", 0), 0u) << pane.row(25);

  pane.type("~");
  ASSERT_TRUE(pane.wait_for("Sexo:      M: Masc")) << pane.text();
  pane.type("f");
  ASSERT_TRUE(pane.wait_for("D: Detalhada")) << pane.text();
  pane.type("d");
  ASSERT_TRUE(pane.wait_for("1-Gosta de Matemáticas?")) << pane.text();
  EXPECT_TRUE(pane.wait_for("Qual o Conjunto de Itens"));

  std::string keys;
  for (int q = 1; q < 143; ++q) keys += std::to_string(answer_of(q));
  pane.type(keys);
  ASSERT_TRUE(pane.wait_for("143-Até agora qual Grau")) << pane.text();
  EXPECT_NE(pane.row(1).find("R: 38"), std::string::npos) << pane.row(1);
  keys.clear();
  for (int q = 143; q <= 180; ++q) keys += std::to_string(answer_of(q));
  pane.type(keys);

  ASSERT_TRUE(wait_for_run_stage(dir.file("pro.dat"), 2, std::chrono::seconds(20))) << pane.text();
  const std::string state = read_bytes(dir.file("pro.dat"));
  ASSERT_EQ(state.size(), 37800u);
  for (int q = 1; q <= 180; ++q) EXPECT_EQ(rating_field(state, q), answer_of(q)) << "question " << q;
  EXPECT_EQ(rating_field(state, 187), 2.0);
  EXPECT_EQ(rating_field(state, 188), 2.0);
  EXPECT_EQ(rating_field(state, 190), 9.0);
  EXPECT_EQ(rating_field(state, 215), 9.0);
  // The evaluation, started next to the questionnaire, asks for its mode.
  EXPECT_TRUE(pane.wait_for("Pretende saber qual")) << pane.text();
}

TEST(QuestionnaireInTerminal, EscInTheMenuEndsAndKeepsTheLaunchersFile) {
  TempDir dir;
  TmuxPane pane("exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  const std::string before = read_bytes(dir.file("pro.dat"));
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_exit()) << pane.text();
  EXPECT_EQ(read_bytes(dir.file("pro.dat")), before);
  EXPECT_EQ(rating_field(before, 189), 1.0);
}

}  // namespace
