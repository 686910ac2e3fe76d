#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voctest::school {

// The class's settings, one small JSON object in the tool's state directory
// (tool_state.h: `.tarvelin/configuracao.json`), kept by hand or by the
// tool:
//
//   {"escola": "Escola Estadual Rui Barbosa",
//    "conselheiro": "Marta Lobo, orientação, sala 12, marta@escola.br",
//    "retencao_anos": 5}
//
// - "escola": the school's name, at the head of the family's letter;
// - "conselheiro": the counsellor's name and contact, printed where a
//   student's family reads a report;
// - "retencao_anos": how many school years a student's tests are kept after
//   their last sitting (the retention that `privacidade retencao` and the
//   panel apply when no other year is given).
// Keys the tool does not know are kept as they are when it writes.
struct ClassSettings {
  std::string school;
  std::string counsellor;
  std::optional<int> retention_years;
};

// The settings that serve `class_dir` (the parent's state directory for a
// year kept as a subdirectory). A missing file is the defaults; a file
// that is not such an object, or a key of the wrong type, is `error` and
// nothing.
std::optional<ClassSettings> read_settings(const std::filesystem::path& class_dir, std::string& error);

// The settings as text, checked as read_settings checks them.
std::optional<ClassSettings> parse_settings(const std::string& text, std::string& error);

// Writes the three keys into the settings of `class_dir` (the state directory
// made 0700, the file 0600 when new), keeping every other key; a key
// without a value (empty school or counsellor, no retention) is removed. Throws
// std::system_error, or std::runtime_error when the existing file cannot
// be read as settings (it is then left as it is).
void write_settings(const std::filesystem::path& class_dir, const ClassSettings& settings);

// The range a retention may take, in school years.
inline constexpr int kMinRetentionYears = 1;
inline constexpr int kMaxRetentionYears = 100;

}  // namespace voctest::school
