#include "lab/messages.h"

#include <nlohmann/json.hpp>

namespace voctest::lab::messages {

namespace {

// The kind first, then the fields in the order written here.
using Message = nlohmann::ordered_json;

std::string of_kind(std::string_view kind) { return Message{{"tipo", kind}}.dump(); }

}  // namespace

std::string tone(int frequency, long microseconds) {
  return Message{{"tipo", "som"}, {"frequencia", frequency}, {"ms", (microseconds + 500) / 1000}}.dump();
}

std::string beep() { return of_kind("bipe"); }

std::string taken_over() { return of_kind("assumida"); }

std::string ended(std::string_view how) {
  // A name we made; bytes that are not UTF-8 are replaced, never thrown on.
  return Message{{"tipo", "fim"}, {"como", how}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string accessible() { return of_kind("acessivel"); }

std::string refused(std::string_view reason) {
  return Message{{"tipo", "erro"}, {"motivo", reason}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<FromPage> from_page(std::string_view text) {
  const nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  if (!m.is_object()) return std::nullopt;
  const auto kind = m.find("tipo");
  if (kind == m.end() || !kind->is_string()) return std::nullopt;
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "pausa") return FromPage::pause;
  if (name == "retoma") return FromPage::resume;
  return std::nullopt;
}

}  // namespace voctest::lab::messages
