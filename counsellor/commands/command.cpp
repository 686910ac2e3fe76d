#include "counsellor/commands/command.h"

#include <cstring>
#include <iostream>

#include "counsellor/archive_report.h"
#include "counsellor/text_match.h"

namespace fs = std::filesystem;

void error(const std::string& message) { std::cerr << kProgram << ": " << message << "\n"; }

bool is_directory_or_say_so(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  error(dir + " não é um diretório");
  return false;
}

fs::path archive_path(const std::string& name) {
  fs::path path(name);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !fs::is_directory(path, ec)) return path;
  const std::string file = path.filename().string();
  const bool has_extension = file.size() > 4 && fold_for_matching(file.substr(file.size() - 4)) == ".krk";
  if (!has_extension) path += ".krk";
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return path;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = fold_for_matching(path.filename().string());
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (fold_for_matching(e.path().filename().string()) == wanted) return e.path();
  }
  return path;  // missing: the report says so
}

std::optional<std::vector<fs::path>> archives_of(const std::vector<std::string>& targets) {
  std::vector<fs::path> files;
  for (const std::string& t : targets.empty() ? std::vector<std::string>{"."} : targets) {
    std::error_code ec;
    if (fs::is_directory(t, ec)) {
      try {
        for (fs::path& f : archive_files(t)) files.push_back(std::move(f));
      } catch (const fs::filesystem_error& e) {
        error("não foi possível ler o diretório " + t + ": " + std::strerror(e.code().value()));
        return std::nullopt;
      }
    } else {
      files.push_back(archive_path(t));
    }
  }
  return files;
}

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) std::cout << l << "\n";
}
