#include "tests/fuzz/page_message_harness.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lab/messages.h"

using namespace voctest::lab;

namespace {

void broken(const char* promise) {
  std::fprintf(stderr, "page message: %s\n", promise);
  std::abort();
}

// What the page asked, read apart from the lab's reader.
std::optional<messages::FromPage> expected(std::string_view bytes) {
  const nlohmann::json m = nlohmann::json::parse(bytes, nullptr, false);
  if (!m.is_object() || !m.contains("tipo") || !m["tipo"].is_string()) return std::nullopt;
  if (m["tipo"] == "pausa") return messages::FromPage::pause;
  if (m["tipo"] == "retoma") return messages::FromPage::resume;
  return std::nullopt;
}

void check_built(const std::string& message, const char* kind, const char* field, std::string_view text) {
  const nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (!m.is_object() || m.size() != 2 || m.value("tipo", "") != kind || !m.contains(field) || !m[field].is_string())
    broken("a message to the page is not one object of its kind");
  // Text that is UTF-8 arrives as it went; other bytes are replaced.
  bool utf8 = true;
  try {
    (void)nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::type_error&) {
    utf8 = false;
  }
  if (utf8 && m[field].get<std::string>() != text) broken("a message to the page changed its text");
}

}  // namespace

void run_page_message_input(std::string_view bytes) {
  std::optional<messages::FromPage> read;
  try {
    read = messages::from_page(bytes);
  } catch (...) {
    broken("reading a frame from the page threw");
  }
  if (read != expected(bytes)) broken("a frame was read as another message than it is");
  try {
    check_built(messages::ended(bytes), "fim", "como", bytes);
    check_built(messages::refused(bytes), "erro", "motivo", bytes);
  } catch (...) {
    broken("building a message to the page threw");
  }
}
