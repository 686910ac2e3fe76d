#include "school/outputs_log.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "school/pseudonym.h"
#include "school/tool_state.h"

namespace voctest::school {

namespace fs = std::filesystem;

std::string local_time_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out = text;
  if (out.size() > 2) out.insert(out.size() - 2, ":");  // -0300 as -03:00
  return out;
}

std::string local_time_text() { return local_time_text(std::time(nullptr)); }

std::string output_entry_line(const OutputEntry& e) {
  const nlohmann::json line = {{"hora", e.time},
                               {"caminho", e.path},
                               {"sha256", e.sha256},
                               {"subcomando", e.subcommand},
                               {"alunos", e.students}};
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_output_entry(const fs::path& class_dir, const OutputEntry& entry) {
  append_private_line(open_tool_state_directory(class_dir) / tool_state::kOutputsLog, output_entry_line(entry));
}

void log_output(const fs::path& class_dir, const fs::path& file, const std::string& sha256,
                const std::string& subcommand, const std::vector<std::string>& student_keys) {
  const PseudonymKey key = PseudonymKey::of_class(class_dir);
  OutputEntry entry{
      local_time_text(), file == "-" ? "-" : fs::absolute(file).lexically_normal().string(), sha256, subcommand, {}};
  for (const std::string& k : student_keys) entry.students.push_back(key.pseudonym(k));
  // Sorted by pseudonym, so that the order says nothing of the rows.
  std::sort(entry.students.begin(), entry.students.end());
  entry.students.erase(std::unique(entry.students.begin(), entry.students.end()), entry.students.end());
  append_output_entry(class_dir, entry);
}

std::vector<OutputEntry> read_outputs_log(const fs::path& class_dir) {
  std::vector<OutputEntry> out;
  std::ifstream in(tool_state_directory(class_dir) / tool_state::kOutputsLog, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_object()) continue;
    try {
      out.push_back({doc.at("hora").get<std::string>(), doc.at("caminho").get<std::string>(),
                     doc.at("sha256").get<std::string>(), doc.at("subcomando").get<std::string>(),
                     doc.at("alunos").get<std::vector<std::string>>()});
    } catch (const nlohmann::json::exception&) {
    }
  }
  return out;
}

}  // namespace voctest::school
