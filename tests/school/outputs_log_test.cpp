#include "school/outputs_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "school/pseudonym.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A class of two: Ana with her school number, Bruno without one, and a note
// about Ana that must not leave the roster.
struct Class {
  TempDir dir;
  Class() {
    ArchivedTest{}.write(dir, "ana9a.krk");
    ArchivedTest{.study_grade = 4}.write(dir, "bruno9a.krk");
    write_file(
        dir, "alunos.csv",
        "id;arquivo;nome;turma;observacoes\r\n2024001;ana9a;Ana Souza;9A;NEE apoio\r\n;bruno9a;Bruno Lima;9A;\r\n");
  }
  std::string pseudonym(const std::string& student) const {
    return PseudonymKey::of_class(dir.path()).pseudonym(student);
  }
};

TEST(OutputsLog, EveryWriterAppendsALineWithTheHashAndThePseudonyms) {
  Class c;
  struct Case {
    std::vector<std::string> args;
    const char* subcommand;
    const char* file;  // what it writes, relative to the class; "-" the standard output
    std::vector<std::string> students;
  };
  const std::vector<Case> cases = {
      {{"exporta", "-o", "turma.csv"}, "exporta", "turma.csv", {"id:2024001", "arquivo:bruno9a"}},
      {{"exporta", "--formato", "json"}, "exporta", "-", {"id:2024001", "arquivo:bruno9a"}},
      {{"exporta", "--formato", "xlsx", "-o", "turma.xlsx"},
       "exporta",
       "turma.xlsx",
       {"id:2024001", "arquivo:bruno9a"}},
      {{"exporta", "--pseudonimo", "-o", "pesquisa.csv"}, "exporta", "pesquisa.csv", {"id:2024001", "arquivo:bruno9a"}},
      {{"pdf", "ana9a", "-o", "pdfs"}, "pdf", "pdfs/ana9a.pdf", {"id:2024001"}},
      {{"grupo", "-o", "grupo.pdf"}, "grupo", "grupo.pdf", {"id:2024001", "arquivo:bruno9a"}},
      {{"carta", "bruno9a", "-o", "carta.pdf"}, "carta", "carta.pdf", {"arquivo:bruno9a"}},
      // A letter for each student, then the one PDF that holds them all, logged last.
      {{"carta", "--turma", "9A", "-o", "cartas"}, "carta", "cartas/cartas-9A.pdf", {"id:2024001", "arquivo:bruno9a"}},
  };
  std::string before;
  for (const Case& k : cases) {
    const ToolResult run = run_tool(c.dir.path(), k.args);
    ASSERT_EQ(run.status, 0) << k.args[0] << ": " << run.err;
    const std::string log = read_file(c.dir, ".tarvelin/saidas.jsonl");
    ASSERT_EQ(log.substr(0, before.size()), before) << "earlier lines kept as they were";
    const std::vector<OutputEntry> entries = read_outputs_log(c.dir.path());
    ASSERT_FALSE(entries.empty());
    const OutputEntry& e = entries.back();
    EXPECT_EQ(e.subcommand, k.subcommand);
    if (std::string(k.file) == "-") {
      EXPECT_EQ(e.path, "-");
      EXPECT_EQ(e.sha256, sha256_hex(run.out));
    } else {
      EXPECT_EQ(e.path, fs::absolute(c.dir.file(k.file)).lexically_normal().string());
      EXPECT_EQ(e.sha256, sha256_of_file(c.dir.file(k.file)));
    }
    std::vector<std::string> expected;
    for (const std::string& s : k.students) expected.push_back(c.pseudonym(s));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e.students, expected) << k.args[0];
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(entries.size()));
    if (k.args[1] == "--turma") {
      ASSERT_GE(entries.size(), 3u);
      for (const auto& [entry, file, student] : {std::tuple{entries.size() - 3, "cartas/ana9a-carta.pdf", "id:2024001"},
                                                 {entries.size() - 2, "cartas/bruno9a-carta.pdf", "arquivo:bruno9a"}}) {
        EXPECT_EQ(entries[entry].path, fs::absolute(c.dir.file(file)).lexically_normal().string());
        EXPECT_EQ(entries[entry].sha256, sha256_of_file(c.dir.file(file)));
        EXPECT_EQ(entries[entry].students, std::vector<std::string>{c.pseudonym(student)});
      }
    }
    before = log;
  }
  for (const char* never : {"Ana", "Souza", "Bruno", "2024001", "ana9a\"", "NEE"})
    EXPECT_EQ(before.find(never), std::string::npos) << never;
}

TEST(OutputsLog, TheRosterWrittenByAlunosIsLogged) {
  Class c;
  ArchivedTest{}.write(c.dir, "carla9a.krk");
  const ToolResult run = run_tool(c.dir.path(), {"alunos"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto entries = read_outputs_log(c.dir.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subcommand, "alunos");
  EXPECT_EQ(entries[0].sha256, sha256_of_file(c.dir.file("alunos.csv")));
  EXPECT_EQ(entries[0].students.size(), 3u);
}

// Under umask 0, which would let everyone read, every file with students'
// data is its owner's alone, and so is every directory the tool makes.
TEST(OutputsLog, WhatTheToolWritesIsPrivateUnderAPermissiveUmask) {
  Class c;
  ArchivedTest{}.write(c.dir, "carla9a.krk");
  const ::mode_t old = ::umask(0);
  const std::vector<std::vector<std::string>> runs = {{"exporta", "-o", "turma.csv"},
                                                      {"exporta", "--formato", "xlsx", "-o", "turma.xlsx"},
                                                      {"exporta", "--pseudonimo", "-o", "pesquisa.csv"},
                                                      {"pdf", "ana9a", "-o", "saida/pdfs"},
                                                      {"grupo", "-o", "grupo.pdf"},
                                                      {"alunos"}};
  for (const auto& args : runs) EXPECT_EQ(run_tool(c.dir.path(), args).status, 0) << args[0];
  ::umask(old);
  for (const char* file : {"turma.csv", "turma.xlsx", "pesquisa.csv", "saida/pdfs/ana9a.pdf", "grupo.pdf",
                           ".tarvelin/saidas.jsonl", ".tarvelin/chave-pseudonimo"})
    EXPECT_EQ(mode_of(c.dir.file(file)), 0600u) << file;
  for (const char* dir : {"saida", "saida/pdfs", ".tarvelin"}) EXPECT_EQ(mode_of(c.dir.file(dir)), 0700u) << dir;
  // The roster was there before (0644 under the test's umask): it keeps its mode.
  EXPECT_EQ(mode_of(c.dir.file("alunos.csv")), 0644u & ~old);
}

}  // namespace
