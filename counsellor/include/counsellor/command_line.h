#pragma once

// What the command-line tools share in setting CLI11 up: the help's words in
// Portuguese, the standard flags, and the messages for a mistaken command
// line.

#include <CLI/CLI.hpp>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace voctest::counsellor {

using HelpLabels = std::initializer_list<std::pair<const char*, const char*>>;

// The help's words in Portuguese (those every tool shows, then `more`), the
// options' group "Opções", -h/--help and --version, which prints
// `version_line`. A formatter of the tool's own is set before this.
void portuguese_command_line(CLI::App& app, const std::string& version_line, HelpLabels more);

// A mistaken command line, told in Portuguese with CLI11's detail put into
// Portuguese (left out where its shape is not known).
std::string usage_message(const CLI::ParseError& e);

// CLI11's detail in Portuguese, when its shape is one CLI11 is known to use.
std::optional<std::string> detail_in_portuguese(const std::string& english);

// The subcommands of `app` in the order they were added: "a, b ou c".
std::string subcommand_list(const CLI::App& app);

// Parses the command line. Nothing when the tool goes on; else the status to
// exit with: after the help or the version is printed, or what `mistake`
// returns once it has told the user of a mistaken command line.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const std::function<int(const CLI::ParseError&)>& mistake);

}  // namespace voctest::counsellor
