// Every archive the lab writes for a roster row is that row's, in every
// command: the further tests ("-2"), the automatic archive ("-auto") and
// those after it.

#include "school/archive_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "school/roster.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;

namespace fs = std::filesystem;

namespace {

TEST(ArchiveIndex, TheLabsNamesStandForTheirRow) {
  struct Case {
    const char* key;
    std::optional<std::string> owner;
  };
  for (const Case& c : {Case{"igor9a-auto", "igor9a"}, Case{"igor9a-2", "igor9a"}, Case{"igor9a-auto-3", "igor9a"},
                        Case{"igor-9a-12", "igor-9a"}, Case{"igor9a", std::nullopt}, Case{"igor9a-1", std::nullopt},
                        Case{"igor9a-02", std::nullopt}, Case{"-auto", std::nullopt}, Case{"-2", std::nullopt},
                        Case{"auto", std::nullopt}, Case{"igor9a-x", std::nullopt}})
    EXPECT_EQ(lab_archive_owner(c.key), c.owner) << c.key;
  EXPECT_EQ(lab_archive_name("ana9a", "", 1), "ana9a.krk");
  EXPECT_EQ(lab_archive_name("ana9a", "", 2), "ana9a-2.krk");
  EXPECT_EQ(lab_archive_name("ana9a", kAutomaticArchiveSuffix, 1), "ana9a-auto.krk");
  EXPECT_EQ(lab_archive_name("ana9a", kAutomaticArchiveSuffix, 3), "ana9a-auto-3.krk");
}

TEST(ArchiveIndex, AnArchiveFindsItsRowAndARowItsArchives) {
  const Roster roster =
      parse_roster("arquivo;nome;turma\nigor9a;Igor Reis;9A\nana;Ana;9A\nana-2;Outra Ana;9B\nzeca;Zé;9A\n");
  ASSERT_TRUE(roster.clean());
  const ArchiveIndex index(roster, {"IGOR9A-AUTO.krk", "ana.krk", "ana-2.krk", "ana-3.krk", "zeca-x.krk"});
  EXPECT_EQ(index.row_of(0)->name(), "Igor Reis");
  EXPECT_EQ(index.row_of(1)->name(), "Ana");
  EXPECT_EQ(index.row_of(2)->name(), "Outra Ana") << "a row of its own name wins";
  EXPECT_EQ(index.row_of(3)->name(), "Ana");
  EXPECT_EQ(index.row_of(4), nullptr);
  EXPECT_EQ(index.archives_of(roster.rows[1]), (std::vector<fs::path>{"ana.krk", "ana-3.krk"}));
  const auto without = index.rows_without_archive();
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0]->name(), "Zé");
}

// The lab's automatic archive of igor9a, beside ana9a's two tests.
struct LabClass {
  TempDir dir;
  LabClass() {
    write_file(dir, "alunos.csv", "id;arquivo;nome;turma\n71;igor9a;Igor Reis;9A\n72;ana9a;Ana Lima;9A\n");
    ArchivedTest{}.write(dir, "igor9a-auto.krk");
    ArchivedTest{}.write(dir, "ana9a.krk");
    ArchivedTest{.study_grade = 4}.write(dir, "ana9a-2.krk");
  }
};

TEST(ArchiveIndex, EveryCommandTakesTheLabsArchivesForTheirRow) {
  LabClass c;
  const ToolResult list = run_tool(c.dir.path(), {"lista", "--turma", "9a"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("igor9a-auto  Igor Reis"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("ana9a-2      Ana Lima"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("fora do cadastro"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("sem arquivo"), std::string::npos) << list.out;
  const ToolResult history = run_tool(c.dir.path(), {"mostra", "--id", "71"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("igor9a-auto.krk"), std::string::npos) << history.out;
  const ToolResult inventory = run_tool(c.dir.path(), {"privacidade", "inventario", "--formato", "json"});
  ASSERT_EQ(inventory.status, 0) << inventory.err;
  EXPECT_EQ(nlohmann::json::parse(inventory.out)["alunos"], 2);
  const ToolResult access = run_tool(c.dir.path(), {"privacidade", "titular", "igor9a", "-o", "saida"});
  ASSERT_EQ(access.status, 0) << access.err;
  std::string answer;
  for (const auto& e : fs::directory_iterator(c.dir.file("saida")))
    if (e.path().extension() == ".json") answer = read_file(c.dir, "saida/" + e.path().filename().string());
  EXPECT_NE(answer.find("igor9a-auto.krk"), std::string::npos) << answer;
  EXPECT_EQ(run_tool(c.dir.path(), {"grupo", "-o", "g.pdf"}).status, 0);
  const ToolResult added = run_tool(c.dir.path(), {"alunos"});
  EXPECT_NE(added.out.find("já tem todos os testes"), std::string::npos) << added.out << added.err;
}

}  // namespace
