/*
 * Checks how the arguments of a program turn into an answer made of a kind, a text and an exit
 * status. No arguments means run, a single --help or --version gives text with status 0, and the
 * refused cases give a one-line message with status 2. The program name is passed in and shows up
 * in the texts, so the tests use several names.
 */
#include "common/platform/command_line.h"

#include <gtest/gtest.h>

#include <regex>

using namespace voctest::common;

namespace {

using Kind = CommandLineAnswer::Kind;

TEST(CommandLine, NoArgumentsRunsTheProgram) {
  const CommandLineAnswer a = answer_command_line("tarvelin", {});
  EXPECT_EQ(a.kind, Kind::run);
  EXPECT_EQ(a.text, "");
}

TEST(CommandLine, HelpTellsWhatItIsWhereFilesGoAndTheSettings) {
  for (const char* program : {"tarvelin", "dalvo1", "dalvo2"}) {
    const CommandLineAnswer a = answer_command_line(program, {"--help"});
    EXPECT_EQ(a.kind, Kind::help);
    EXPECT_EQ(a.exit_status, 0);
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(a.text.rfind("Uso: " + std::string(program) + " [--help | --version]\n", 0), 0u) << a.text;
    for (const char* part : {"pro.dat", ".krk", "TARVELIN_PRINTER", "CP850", "LPDEST", "TARVELIN_SOM", "--version"}) {
      EXPECT_NE(a.text.find(part), std::string::npos) << program << " help lacks " << part;
    }
  }
  EXPECT_NE(answer_command_line("dalvo1", {"--help"}).text, answer_command_line("dalvo2", {"--help"}).text);
}

TEST(CommandLine, VersionIsOneLineWithTheProjectVersion) {
  const CommandLineAnswer a = answer_command_line("dalvo2", {"--version"});
  EXPECT_EQ(a.kind, Kind::version);
  EXPECT_EQ(a.exit_status, 0);
  // regex_match has to cover the whole text, so nothing may follow the newline.
  EXPECT_TRUE(
      std::regex_match(a.text, std::regex("dalvo2 \\(Teste Vocacional: Profissões\\) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << a.text;
}

TEST(CommandLine, AnyOtherArgumentIsRefusedInOneLine) {
  const struct {
    std::vector<std::string_view> arguments;
    // What the message must contain. With two arguments it is the one that does not belong: the
    // second after a valid option, as in --version --help, but the first in x --help.
    const char* named;
  } cases[] = {
      {{"-h"}, "-h"},         {{"--HELP"}, "--HELP"}, {{"ana.krk"}, "ana.krk"},
      {{""}, ": "},           {{"--help", "x"}, "x"}, {{"--version", "--help"}, "--help"},
      {{"x", "--help"}, "x"},
  };
  for (const auto& c : cases) {
    const CommandLineAnswer a = answer_command_line("dalvo1", c.arguments);
    EXPECT_EQ(a.kind, Kind::refused) << c.named;
    EXPECT_EQ(a.exit_status, 2);
    EXPECT_EQ(a.text.rfind("dalvo1: ", 0), 0u) << a.text;
    EXPECT_NE(a.text.find(c.named), std::string::npos) << a.text;
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(a.text.find('\n'), a.text.size() - 1) << a.text;
  }
}

}  // namespace
