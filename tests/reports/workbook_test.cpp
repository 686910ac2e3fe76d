#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reports/xlsx_export.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/support/child_process.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

// `count` archives in `dir`, links to one test (cheap to make many).
void archives(const TempDir& dir, int count) {
  ArchivedTest{}.write(dir, "aluno1.krk");
  for (int k = 2; k <= count; ++k)
    fs::create_hard_link(dir.file("aluno1.krk"), dir.file("aluno" + std::to_string(k) + ".krk"));
}

// The hidden names in `dir`, and in a directory among them what it holds.
std::vector<std::string> hidden_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().front() != '.') continue;
    if (e.path().filename() == ".tarvelin") continue;  // the tool's own state: the outputs log
    names.push_back(e.path().filename().string());
    if (e.is_directory()) {
      for (const auto& in : fs::directory_iterator(e.path())) names.push_back(in.path().string());
    }
  }
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// The tool started in `dir`, standard error into `err`; `file_size` limits
// what it may write (0: no limit).
std::unique_ptr<ChildProcess> start_tool(const TempDir& dir, const std::vector<std::string>& args,
                                         const std::string& err, rlim_t file_size = 0) {
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  return std::make_unique<ChildProcess>([&] {
    const rlimit limit{file_size, file_size};
    if (::chdir(dir.path().c_str()) != 0 || (file_size && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)) ::_exit(127);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
  });
}

// A file-size limit that the finished workbook stays under but the
// library's scratch copy of a sheet does not: the cut used to go into the
// zip unseen and the tool said nothing. Now it is a failure, nothing is
// written and no scratch file is left.
TEST(Workbook, ASheetCutByAFileSizeLimitIsAFailureAndLeavesNothing) {
  TempDir dir;
  archives(dir, 40);
  const std::string err = dir.path() + "-erros";
  auto whole = start_tool(dir, {"exporta", "--formato", "xlsx", "-o", "inteira.xlsx"}, err);
  ASSERT_EQ(whole->wait(), 0) << read_bytes(err);
  const auto size = fs::file_size(dir.file("inteira.xlsx"));
  for (const rlim_t limit : {size + 1024, 2 * size, rlim_t{4096}}) {
    const std::string what = "limit " + std::to_string(limit) + " for a workbook of " + std::to_string(size);
    auto cut = start_tool(dir, {"exporta", "--formato", "xlsx", "-o", "t.xlsx"}, err, limit);
    const int status = cut->wait();
    const std::string errors = read_bytes(err);
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(WEXITSTATUS(status), 1) << what;
    EXPECT_NE(errors.find("tarvelin-relatorio: não foi possível gravar t.xlsx: "), std::string::npos)
        << what << ": " << errors;
    EXPECT_FALSE(fs::exists(dir.file("t.xlsx"))) << what;
    EXPECT_TRUE(hidden_in(dir.path()).empty()) << what;
  }
  fs::remove(err);
}

// Each worksheet holds every row it was given: the cell limit cuts a long
// name, which is said, and leaves the row whole.
TEST(Workbook, ANameLongerThanACellIsCutWithAMarkAndSaid) {
  TempDir dir;
  ArchivedTest{}.write(dir, "aluno1.krk");
  ArchivedTest{}.write(dir, "aluno2.krk");
  std::string longest;
  for (int k = 0; longest.size() < 40000; ++k) longest += " Zé" + std::to_string(k);
  longest.erase(0, 1);
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno1;" + longest + ";9A\naluno2;Ana;9A\n");
  const std::string err = dir.path() + "-erros";
  auto run = start_tool(dir, {"exporta", "--formato", "xlsx", "-o", "t.xlsx"}, err);
  const int status = run->wait();
  const std::string errors = read_bytes(err);
  fs::remove(err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
  std::size_t characters = 0;
  for (const char c : longest) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // Once, though the name is on many rows.
  const std::string said = "tarvelin-relatorio: aluno1.krk: nome com " + std::to_string(characters) +
                           " caracteres, cortado em 32767 (o máximo de uma célula), com … no fim\n";
  EXPECT_EQ(errors, said);
  write_file(dir, "ler.py",
             "import openpyxl, sys\n"
             "wb = openpyxl.load_workbook(sys.argv[1])\n"
             "for s in ('Testes', 'Profissões'):\n"
             "  v = wb[s].cell(2, 2).value\n"
             "  print(s, len(v), v[-1] == '\\u2026', sys.argv[2].startswith(v[:-1]), wb[s].max_row)\n"
             "print(wb['Testes'].cell(3, 2).value)\n");
  write_file(dir, "nome", longest);
  const std::string out = command_output("/usr/bin/python3 " + dir.file("ler.py") + " " + dir.file("t.xlsx") +
                                         " \"$(cat " + dir.file("nome") + ")\" 2>&1");
  const std::size_t ranked = read_archive_report(dir.file("aluno1.krk")).ranked.size();
  EXPECT_EQ(out, "Testes 32767 True True 3\nProfissões 32767 True True " + std::to_string(1 + 2 * ranked) + "\nAna\n");
}

// The library's scratch files stay in a private directory beside the
// workbook. SIGINT, SIGTERM and SIGHUP remove it with the tool; what kill
// -9 leaves, the next workbook written there removes.
TEST(Workbook, ASignalRemovesTheScratchAndKillLeavesItForTheNextRun) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    const std::string what = strsignal(sig);
    TempDir dir;
    archives(dir, 1500);
    const std::string err = dir.path() + "-erros";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_ONLYDIR), 0);
    auto run = start_tool(dir, {"exporta", "--formato", "xlsx", "-o", "t.xlsx"}, err);
    // Stopped as soon as its scratch directory is made, so that the signal
    // comes while the workbook is under way.
    bool made = false;
    alignas(inotify_event) char events[4096];
    while (!made) {
      const ssize_t n = ::read(watch, events, sizeof events);
      ASSERT_GT(n, 0) << what;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        made = made || ((e->mask & IN_ISDIR) && e->len && std::string(e->name).rfind(".t.xlsx.tarvelin~", 0) == 0);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::close(watch);
    ASSERT_EQ(::kill(run->pid(), SIGSTOP), 0);
    ASSERT_EQ(listed(hidden_in(dir.path())).rfind(".t.xlsx.tarvelin~", 0), 0u) << what;
    ASSERT_EQ(::kill(run->pid(), sig), 0);
    ASSERT_EQ(::kill(run->pid(), SIGCONT), 0);
    const int status = run->wait();
    fs::remove(err);
    ASSERT_TRUE(WIFSIGNALED(status)) << what;
    EXPECT_EQ(WTERMSIG(status), sig) << what;
    EXPECT_FALSE(fs::exists(dir.file("t.xlsx"))) << what;
    if (sig != SIGKILL) {
      EXPECT_EQ(listed(hidden_in(dir.path())), "") << what;
      continue;
    }
    EXPECT_EQ(listed(hidden_in(dir.path())).rfind(".t.xlsx.tarvelin~", 0), 0u) << what << ": left for the next run";
    auto next = start_tool(dir, {"exporta", "--formato", "xlsx", "-o", "outra.xlsx", "aluno1"}, err);
    EXPECT_EQ(next->wait(), 0) << read_bytes(err);
    fs::remove(err);
    EXPECT_TRUE(fs::exists(dir.file("outra.xlsx")));
    EXPECT_TRUE(hidden_in(dir.path()).empty()) << what;
  }
}

}  // namespace
