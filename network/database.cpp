#include "network/database.h"

#include <libpq-fe.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <vector>

namespace voctest::network {
namespace {

// The options of a URL that a user may see: where the server is and how
// it is reached, never the password or a client key's passphrase.
const std::vector<std::string> kShown = {
    "host", "hostaddr", "port", "dbname", "sslmode", "sslrootcert", "sslcert", "sslkey", "target_session_attrs"};

std::map<std::string, std::string> options_of(const std::string& url) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &message);
  if (!options) {
    std::string why = message ? message : "endereço inválido";
    PQfreemem(message);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw std::invalid_argument("endereço do banco ilegível: " + why);
  }
  std::map<std::string, std::string> out;
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val && *o->val) out[o->keyword] = o->val;
  PQconninfoFree(options);
  return out;
}

std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// postgresql://USER[:PASSWORD]@HOST[:PORT]/DB?options, from parsed options.
std::string url_of(const std::map<std::string, std::string>& options, const std::string& user,
                   const std::string& password) {
  auto value = [&](const std::string& key) {
    const auto at = options.find(key);
    return at == options.end() ? std::string() : at->second;
  };
  std::string out = "postgresql://";
  if (!user.empty()) out += percent_encoded(user) + (password.empty() ? "" : ":" + percent_encoded(password)) + "@";
  const std::string host = value("host");
  // A socket directory goes in the query, where a path may stand.
  const bool socket = host.empty() || host[0] == '/';
  if (!socket) out += host.find(':') != std::string::npos ? "[" + host + "]" : percent_encoded(host);
  if (!socket && !value("port").empty()) out += ":" + value("port");
  out += "/" + percent_encoded(value("dbname"));
  std::string query;
  for (const std::string& key : kShown) {
    if (key == "dbname" || (!socket && (key == "host" || key == "port"))) continue;
    if (value(key).empty()) continue;
    query += (query.empty() ? "?" : "&") + key + "=" + percent_encoded(value(key));
  }
  return out + query;
}

}  // namespace

std::unique_ptr<pqxx::connection> connect(const std::string& url) {
  auto options = options_of(url);
  // A server that never answers is given up rather than waited for.
  options.emplace("connect_timeout", "10");
  options.emplace("application_name", "tarvelin");
  std::string conninfo;
  for (const auto& [key, value] : options) {
    conninfo += key + "='";
    for (const char c : value) {
      if (c == '\\' || c == '\'') conninfo += '\\';
      conninfo += c;
    }
    conninfo += "' ";
  }
  return std::make_unique<pqxx::connection>(conninfo);
}

std::string url_without_secret(const std::string& url) {
  const auto options = options_of(url);
  const auto user = options.find("user");
  return url_of(options, user == options.end() ? "" : user->second, "");
}

std::string url_for_role(const std::string& url, const std::string& role, const std::string& password) {
  return url_of(options_of(url), role, password);
}

}  // namespace voctest::network
