#include "lab/messages.h"

#include <openssl/evp.h>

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

std::string poll_answer(std::string_view id, std::uint64_t until, std::string_view bytes,
                        const std::vector<std::string>& messages) {
  Message answer;
  if (!id.empty()) answer["sessao"] = id;
  answer["ate"] = until;
  std::string data(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  data.resize(static_cast<std::size_t>(n));
  answer["dados"] = std::move(data);
  answer["mensagens"] = Message::array();
  for (const std::string& m : messages) answer["mensagens"].push_back(Message::parse(m));
  return answer.dump();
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
