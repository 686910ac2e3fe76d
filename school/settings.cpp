#include "school/settings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "school/tool_state.h"

namespace voctest::school {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchoolKey = "escola";
constexpr const char* kCounsellorKey = "conselheiro";
constexpr const char* kRetentionKey = "retencao_anos";

std::optional<std::string> read_whole(const fs::path& file, bool& missing) {
  std::error_code ec;
  missing = !fs::exists(file, ec);
  if (missing) return std::string();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return std::nullopt;
  return bytes.str();
}

std::optional<nlohmann::json> settings_object(const std::string& text, std::string& error) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "não é um objeto JSON";
    return std::nullopt;
  }
  return doc;
}

}  // namespace

std::optional<ClassSettings> parse_settings(const std::string& text, std::string& error) {
  const auto doc = settings_object(text, error);
  if (!doc) return std::nullopt;
  ClassSettings settings;
  for (const auto& [key, value] : {std::pair{kSchoolKey, &settings.school}, {kCounsellorKey, &settings.counsellor}}) {
    const auto it = doc->find(key);
    if (it == doc->end()) continue;
    if (!it->is_string()) {
      error = std::string("\"") + key + "\" deve ser um texto";
      return std::nullopt;
    }
    *value = it->get<std::string>();
  }
  if (const auto it = doc->find(kRetentionKey); it != doc->end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<long long>() < kMinRetentionYears ||
        it->get<long long>() > kMaxRetentionYears) {
      error = std::string("\"") + kRetentionKey + "\" deve ser um número inteiro de anos, de " +
              std::to_string(kMinRetentionYears) + " a " + std::to_string(kMaxRetentionYears);
      return std::nullopt;
    }
    settings.retention_years = static_cast<int>(it->get<long long>());
  }
  return settings;
}

std::optional<ClassSettings> read_settings(const fs::path& class_dir, std::string& error) {
  const fs::path file = tool_state_directory(class_dir) / tool_state::kSettings;
  bool missing = false;
  const auto text = read_whole(file, missing);
  if (!text) {
    error = "não foi possível ler " + file.string();
    return std::nullopt;
  }
  if (missing) return ClassSettings{};
  std::string why;
  auto settings = parse_settings(*text, why);
  if (!settings) error = file.string() + ": " + why;
  return settings;
}

void write_settings(const fs::path& class_dir, const ClassSettings& settings) {
  const fs::path file = open_tool_state_directory(class_dir) / tool_state::kSettings;
  bool missing = false;
  const auto text = read_whole(file, missing);
  if (!text) throw std::runtime_error("não foi possível ler " + file.string());
  nlohmann::json doc = nlohmann::json::object();
  if (!missing) {
    std::string why;
    auto existing = settings_object(*text, why);
    if (!existing) throw std::runtime_error(file.string() + ": " + why);
    doc = std::move(*existing);
  }
  for (const auto& [key, value] : {std::pair{kSchoolKey, &settings.school}, {kCounsellorKey, &settings.counsellor}}) {
    if (value->empty()) {
      doc.erase(key);
    } else {
      doc[key] = *value;
    }
  }
  if (settings.retention_years) {
    doc[kRetentionKey] = *settings.retention_years;
  } else {
    doc.erase(kRetentionKey);
  }
  write_private_file(file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace voctest::school
