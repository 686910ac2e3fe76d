// The built programs answer --help and --version and refuse anything else,
// all without a terminal (standard input is not one here).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/platform/program_location.h"

#include "tests/support/command_output.h"

using namespace voctest::common;

namespace {

// `status` holds the exit code, or -1 when the program did not exit normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the program through a shell line, taking standard output from command_output and standard
// error from a file, so that each can be checked by itself.
Outcome run_program_with(const std::string& program, const std::string& argument) {
  // One file per process: ctest runs the tests of this file side by side.
  const std::string err_file = testing::TempDir() + "command_line_err." + std::to_string(::getpid());
  // The argument goes in unquoted: an empty one vanishes and the program starts with none, while
  // one with spaces would be split.
  const std::string command = program + " " + argument + " </dev/null 2>" + err_file;
  Outcome r{};
  int status = -1;
  r.out = command_output(command, &status);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::array<char, 4096> buf;
  if (FILE* e = std::fopen(err_file.c_str(), "r")) {
    // Only the `n` bytes just read are appended, since the last block is usually shorter than the
    // buffer.
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), e)) > 0;) r.err.append(buf.data(), n);
    std::fclose(e);
  }
  return r;
}

TEST(CommandLineOfThePrograms, HelpVersionAndRefusal) {
  const std::string launcher = VOCTEST_BIN_DIR "/tarvelin";
  for (const std::string name : {"tarvelin", "dalvo1", "dalvo2"}) {
    const std::string program = ring_program_path(launcher, name).string();
    const Outcome help = run_program_with(program, "--help");
    EXPECT_EQ(help.status, 0) << name;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with this text.
    EXPECT_EQ(help.out.rfind("Uso: " + name, 0), 0u) << help.out;
    const Outcome version = run_program_with(program, "--version");
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out.rfind(name + " (Teste Vocacional", 0), 0u) << version.out;
    const Outcome bad = run_program_with(program, "--imprimir");
    // A refusal must exit with 2 and write only to standard error, naming the argument it did not
    // accept.
    EXPECT_EQ(bad.status, 2) << name;
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, name + ": argumento não aceito: --imprimir (veja " + name + " --help)\n");
  }
}

TEST(CommandLineOfThePrograms, WithoutATerminalEachSaysSoInPortuguese) {
  const std::string launcher = VOCTEST_BIN_DIR "/tarvelin";
  for (const std::string name : {"tarvelin", "dalvo1", "dalvo2"}) {
    // The empty argument makes this a plain start, and with /dev/null as standard input the
    // program finds no terminal.
    const Outcome run = run_program_with(ring_program_path(launcher, name).string(), "");
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.err, name + ": precisa de um terminal (80 colunas, 25 linhas)\n");
  }
}

}  // namespace
