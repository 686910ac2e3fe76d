// A whole test in a real terminal: launcher, questionnaire and evaluation
// in one ring, an archive saved and reopened, the same list both times.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

// Keeps each whole line that contains "Ind=", in screen order, so two results are equal only if
// rank, figures and borders all match. Text without such a line gives an empty vector.
std::vector<std::string> listed_rows(const std::string& pane_text) {
  std::vector<std::string> rows;
  std::istringstream in(pane_text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Ind=") != std::string::npos) rows.push_back(line);
  }
  return rows;
}

TEST(EvaluationInTerminal, NewTestSavedThenReopenedListsTheSameTwenty) {
  TempDir dir;
  // "exec" puts the launcher in the shell's place, so no shell is left to outlive it when the exit
  // is awaited at the end.
  TmuxPane pane("exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("TARVELIN")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  // The hidden "~" leads straight to this prompt; "n" would put thirty study questions before it.
  pane.type("~");
  ASSERT_TRUE(pane.wait_for("Sexo:")) << pane.text();
  pane.type("m");
  ASSERT_TRUE(pane.wait_for("ANALISE")) << pane.text();
  pane.type("r");
  // Rapid analysis: "yes" to every question, school level 1 at question 143.
  pane.type(std::string(142, 's') + "1" + std::string(37, 's'));
  // The keys add up to 142 + 1 + 37 = 180, one per question, with the "1" falling on question 143.
  ASSERT_TRUE(pane.wait_for("V -Vontade    ou    C -Capacidade")) << pane.text();

  pane.type("c");
  ASSERT_TRUE(pane.wait_for("Deseja Arquivar em Qual Nome: ?")) << pane.text();
  pane.type("ana");
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for("Qual Opção Deseja:")) << pane.text();
  pane.type("v");
  ASSERT_TRUE(pane.wait_for("C-Comentarios")) << pane.text();
  const std::vector<std::string> first = listed_rows(pane.text());
  // Fatal, because first[0] and first[19] below would be out of range on a shorter list.
  ASSERT_EQ(first.size(), 20u) << pane.text();
  EXPECT_NE(first[0].find("│  1 │Ind="), std::string::npos) << first[0];
  EXPECT_NE(first[19].find("│ 20 │Ind="), std::string::npos) << first[19];
  // The name typed was "ana"; the extension is added to it. 27090 bytes are 215 times 126, the
  // record length used to read "pro.dat".
  EXPECT_EQ(std::filesystem::file_size(dir.file("ana.krk")), 27090u);

  pane.type("a");
  ASSERT_TRUE(pane.wait_for("Deseja Relação dos Testes Arquivados S/N?")) << pane.text();
  pane.type("s");
  ASSERT_TRUE(pane.wait_for("Qual  Arquivo Deseja (*: Eliminar)?")) << pane.text();
  EXPECT_NE(pane.text().find("ana.krk"), std::string::npos) << "listed";
  pane.type("ana");
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for("Qual Opção Deseja:")) << pane.text();
  pane.type("v");
  ASSERT_TRUE(pane.wait_for("C-Comentarios")) << pane.text();
  // The heading names the archive, which ties the rows compared next to the reopened file.
  EXPECT_NE(pane.text().find("(em %)   ana.krk"), std::string::npos) << pane.text();
  EXPECT_EQ(listed_rows(pane.text()), first);

  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for_exit());
}

}  // namespace
