#pragma once

// The archived tests of a class directory as the programs find them.

#include <filesystem>
#include <string>
#include <vector>

namespace voctest::school {

// Whether a file name ends with the archives' extension (".krk"), without
// regard to case.
bool has_archive_extension(const std::string& name);

// The archives (".krk") of a directory, sorted as a person sorts names
// (aluno2 before aluno10): regular files only, as the programs list them.
std::vector<std::filesystem::path> archive_files(const std::filesystem::path& dir);

}  // namespace voctest::school
