#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the tool writes with -o (an export, a PDF): the file whole or not at
// all, `pieces` one after another. Returns nothing when the file is in
// place, otherwise the message to show ("não foi possível gravar ...: ...").
std::optional<std::string> write_output_file(const std::filesystem::path& file, const std::vector<std::string>& pieces);
