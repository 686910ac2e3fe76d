#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/counsellor/counsellor_fixture.h"
#include "tests/support/child_process.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// Under a file-size limit below the size of what it writes, the tool
// reports the failed write and leaves nothing behind, as on a full disk;
// the limit's signal does not kill it mid-write.
TEST(FileSizeLimit, AWriteOverItIsReportedAndLeavesNothing) {
  const struct {
    std::vector<std::string> args;
    std::string said;                  // on standard error
    const char* redirected = nullptr;  // the file standard output goes to, which stays cut short
  } cases[] = {{{"exporta", "-o", "todos.csv", "aluno2"}, "não foi possível gravar todos.csv: "},
               {{"pdf", "aluno2", "-o", "pdf"}, "não foi possível gravar pdf/aluno2.pdf: "},
               {{"exporta", "aluno2"}, "não foi possível gravar a saída padrão", "saida.csv"}};
  for (const auto& c : cases) {
    TempDir dir;
    ArchivedTest{}.write(dir, "aluno2.krk");
    std::filesystem::create_directory(dir.file("pdf"));
    const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
    const std::string err = dir.path() + "-erros";
    ChildProcess tool([&] {
      const rlimit limit{1024, 1024};
      if (::chdir(dir.path().c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      if (c.redirected) ::dup2(::open(c.redirected, O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
    });
    const int status = tool.wait();
    const std::string errors = read_bytes(err);
    std::filesystem::remove(err);
    ASSERT_TRUE(WIFEXITED(status)) << c.said << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.said;
    EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      left.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"aluno2.krk", "pdf"};
    if (c.redirected) expected.push_back(c.redirected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << c.said << ": no temporary left";
  }
}

}  // namespace
