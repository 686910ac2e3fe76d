#include "network/roles.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "school/text_match.h"

namespace voctest::network {
namespace {

std::vector<unsigned char> random_bytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("sem bytes aleatórios do OpenSSL");
  return out;
}

std::string base64(const unsigned char* bytes, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string role_word(std::string_view name) {
  std::string out;
  for (const char c : school::fold_for_matching(name)) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.size() > 40) out.resize(40);
  if (out.empty()) throw std::invalid_argument("nome sem letras nem algarismos: não serve para um papel");
  return out;
}

void check_name(std::string_view name) {
  if (name.empty() || name.size() > 200) throw std::invalid_argument("o nome precisa ter de 1 a 200 caracteres");
}

// The role made or given a new password, and made a member of `group`.
void login_role(pqxx::work& w, const std::string& role, const std::string& group, const std::string& verifier) {
  const bool exists = !w.exec_params("SELECT 1 FROM pg_roles WHERE rolname = $1", role).empty();
  // Utility statements take no parameters: the name quoted as an
  // identifier, the verifier as a literal.
  w.exec0((exists ? "ALTER ROLE " : "CREATE ROLE ") + w.quote_name(role) + " LOGIN PASSWORD " + w.quote(verifier));
  w.exec0("GRANT " + w.quote_name(group) + " TO " + w.quote_name(role));
}

void dre_row(pqxx::work& w, std::string_view dre, const std::string& role) {
  const pqxx::result there = w.exec_params("SELECT papel FROM rede.dres WHERE nome = $1", std::string(dre));
  if (!there.empty()) {
    if (there[0][0].as<std::string>() != role)
      throw std::invalid_argument("a DRE \"" + std::string(dre) + "\" já tem o papel " + there[0][0].as<std::string>());
    return;
  }
  if (!w.exec_params("SELECT 1 FROM rede.dres WHERE papel = $1", role).empty())
    throw std::invalid_argument("outra DRE já tem o papel " + role + "; escolha um nome mais distinto");
  if (w.exec_params("SELECT 1 FROM pg_roles WHERE rolname = $1", role).empty())
    w.exec0("CREATE ROLE " + w.quote_name(role) + " NOLOGIN");
  w.exec0("GRANT tarvelin_dres TO " + w.quote_name(role));
  w.exec_params0("INSERT INTO rede.dres (nome, papel) VALUES ($1, $2)", std::string(dre), role);
}

}  // namespace

bool valid_school_code(std::string_view inep) {
  return inep.size() == 8 && inep.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string school_role(std::string_view inep) { return "tarvelin_escola_" + std::string(inep); }
std::string dre_role(std::string_view dre) { return "tarvelin_dre_" + role_word(dre); }
std::string reader_role(std::string_view name) { return "tarvelin_leitor_" + role_word(name); }

std::string new_password() {
  const std::vector<unsigned char> bytes = random_bytes(24);
  std::string out = base64(bytes.data(), bytes.size());
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string scram_verifier(std::string_view password) {
  constexpr int kIterations = 4096;
  const std::vector<unsigned char> salt = random_bytes(16);
  std::array<unsigned char, 32> salted{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        kIterations, EVP_sha256(), salted.size(), salted.data()) != 1)
    throw std::runtime_error("PBKDF2 falhou");
  auto hmac = [&](std::string_view text) {
    std::array<unsigned char, 32> out{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), salted.data(), salted.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         out.data(), &size);
    return out;
  };
  const auto client_key = hmac("Client Key");
  const auto server_key = hmac("Server Key");
  std::array<unsigned char, 32> stored{};
  SHA256(client_key.data(), client_key.size(), stored.data());
  return "SCRAM-SHA-256$" + std::to_string(kIterations) + ":" + base64(salt.data(), salt.size()) + "$" +
         base64(stored.data(), stored.size()) + ":" + base64(server_key.data(), server_key.size());
}

NewRole add_school(pqxx::connection& connection, std::string_view inep, std::string_view dre) {
  if (!valid_school_code(inep)) throw std::invalid_argument("código INEP da escola inválido (são 8 algarismos)");
  check_name(dre);
  NewRole made{school_role(inep), new_password()};
  pqxx::work w(connection);
  dre_row(w, dre, dre_role(dre));
  login_role(w, made.role, "tarvelin_escolas", scram_verifier(made.password));
  w.exec_params0(
      "INSERT INTO rede.escolas (inep, dre, papel) VALUES ($1, $2, $3) ON CONFLICT (inep) DO UPDATE SET dre = "
      "EXCLUDED.dre",
      std::string(inep), std::string(dre), made.role);
  w.commit();
  return made;
}

NewRole add_dre(pqxx::connection& connection, std::string_view dre) {
  check_name(dre);
  NewRole made{dre_role(dre), new_password()};
  pqxx::work w(connection);
  dre_row(w, dre, made.role);
  login_role(w, made.role, "tarvelin_dres", scram_verifier(made.password));
  w.commit();
  return made;
}

NewRole add_reader(pqxx::connection& connection, std::string_view name) {
  check_name(name);
  NewRole made{reader_role(name), new_password()};
  pqxx::work w(connection);
  login_role(w, made.role, "tarvelin_rede", scram_verifier(made.password));
  w.commit();
  return made;
}

}  // namespace voctest::network
