#pragma once

#include <filesystem>
#include <string_view>

namespace voctest::common {

// Where the programs of the ring find one another. The launcher lives with
// the commands people start (bin/); the questionnaire and the evaluation,
// which no one starts by name, live in the package's private program
// directory (libexec/teste-vocacional/). The path between the two is fixed
// at build time and resolved against the running executable, so the build
// tree, the installed tree and a relocated copy of it all work.

// The file of the ring's program `name` as seen from the executable `self`.
// A program of unknown name (a renamed copy) finds the others beside it.
std::filesystem::path ring_program_path(const std::filesystem::path& self, std::string_view name);

// A program of the ring is a regular executable file (a link to one will
// do); anything else at its place counts as missing.
bool is_startable_program(const std::filesystem::path& file);

// The running executable, as the kernel knows it.
std::filesystem::path running_executable();

}  // namespace voctest::common
