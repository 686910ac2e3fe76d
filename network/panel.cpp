#include "network/panel.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "content/catalogue.h"
#include "network/database.h"
#include "reports/visible_text.h"
#include "web/server.h"

namespace voctest::network {
namespace {

const web::Headers kSecurityHeaders = {{"Content-Security-Policy",
                                        "default-src 'none'; style-src 'self' 'unsafe-inline'; form-action 'self'; "
                                        "frame-ancestors 'none'"},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Referrer-Policy", "no-referrer"},
                                       {"Cache-Control", "no-store"}};

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("sem bytes aleatórios do OpenSSL");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A value of an application/x-www-form-urlencoded body.
std::string form_value(const std::string& body, const std::string& key) {
  std::size_t at = 0;
  while (at <= body.size()) {
    const std::size_t end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      std::string out;
      const std::string raw = eq == std::string::npos ? "" : pair.substr(eq + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += raw[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return "";
}

std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" + reports::html_escape(title) +
         "</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         "th,td{border:1px solid #555;padding:.3em .6em;text-align:left}</style></head><body><main><h1>" +
         reports::html_escape(title) + "</h1>\n" + body + "</main></body></html>\n";
}

std::string login_page(const std::string& message) {
  return page("Rede de escolas: entrar",
              (message.empty() ? "" : "<p role=\"alert\">" + reports::html_escape(message) + "</p>\n") +
                  "<form method=\"post\" action=\"/entrar\">"
                  "<p><label for=\"papel\">Papel</label> <input id=\"papel\" name=\"papel\" autocomplete=\"username\" "
                  "required></p>"
                  "<p><label for=\"senha\">Senha</label> <input id=\"senha\" name=\"senha\" type=\"password\" "
                  "autocomplete=\"current-password\" required></p>"
                  "<p><button type=\"submit\">Entrar</button></p></form>\n");
}

std::string cookie_of(const web::Request& request) {
  const auto header = request.header("Cookie");
  if (!header) return "";
  const std::string& text = *header;
  const std::string name = "rede_sessao=";
  std::size_t at = text.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  return text.substr(at, text.find(';', at) - at);
}

// The figures of one level: the groups below the node asked for, each with
// its sex breakdown, from the summary tables, as the session's role.
struct Level {
  std::string title;
  CountNode root;
  std::vector<std::string> child_links;  // the query of each child's own view, empty at the last level
};

Level level_of(pqxx::connection& c, int year, const std::string& dre, const std::string& school) {
  pqxx::read_transaction r(c);
  Level level;
  std::string child;  // the column that names the groups below
  pqxx::result rows;
  if (!school.empty()) {
    level.title = "Escola " + school + ", " + std::to_string(year);
    rows = r.exec_params(
        "SELECT turma, sexo, sum(testes) FROM rede.resumo_grupos WHERE ano = $1 AND escola = $2 GROUP BY 1, 2 "
        "ORDER BY 1, 2",
        year, school);
  } else if (!dre.empty()) {
    level.title = "DRE " + dre + ", " + std::to_string(year);
    rows = r.exec_params(
        "SELECT escola, sexo, sum(testes) FROM rede.resumo_grupos WHERE ano = $1 AND dre = $2 GROUP BY 1, 2 "
        "ORDER BY 1, 2",
        year, dre);
    child = "escola";
  } else {
    level.title = "Rede, " + std::to_string(year);
    rows = r.exec_params(
        "SELECT dre, sexo, sum(testes) FROM rede.resumo_grupos WHERE ano = $1 GROUP BY 1, 2 "
        "ORDER BY 1, 2",
        year);
    child = "dre";
  }
  level.root.label = level.title;
  std::map<std::string, std::size_t> at;
  for (const pqxx::row& row : rows) {
    const std::string name = row[0].as<std::string>();
    auto [place, added] = at.emplace(name, level.root.children.size());
    if (added) {
      level.root.children.push_back({name.empty() ? "(sem turma)" : name, 0, {}});
      level.root.children.back().children = {{"meninos", 0, {}}, {"meninas", 0, {}}, {"não informado", 0, {}}};
      level.child_links.push_back(child.empty() ? "" : "ano=" + std::to_string(year) + "&" + child + "=" + name);
    }
    CountNode& group = level.root.children[place->second];
    const int sex = row[1].as<int>();
    const long n = row[2].as<long>();
    group.children[sex == 1 ? 0 : sex == 2 ? 1 : 2].count += n;
    group.count += n;
    level.root.count += n;
  }
  return level;
}

std::string percent_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '=' || ch == '&' || ch == '-' || ch == '.' || ch == '_') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

std::string profession_name(int index) {
  for (const content::CatalogueRow& row : content::catalogue_rows())
    if (row.index == index) return std::string(content::plain_name(row.head.substr(0, row.head.find('+'))));
  return "profissão " + std::to_string(index);
}

// The professions most often in the first five of a group: each one's
// tests there, and the same share in the group above.
struct ProfessionShare {
  int index = 0;
  long tests = 0;
  long above_tests = 0;
};

// `where` and its values select the group; `above` the group above it
// (empty: the group is the top one this role reads).
std::vector<ProfessionShare> first_five(pqxx::connection& c, int year, const std::string& dre,
                                        const std::string& school, long& above_total) {
  pqxx::read_transaction r(c);
  std::string above_dre;
  if (!school.empty()) {
    const pqxx::result d = r.exec_params("SELECT dre FROM rede.escolas WHERE inep = $1", school);
    if (!d.empty()) above_dre = d[0][0].as<std::string>();
  }
  const pqxx::result rows = r.exec_params(
      "SELECT profissao, sum(entre_cinco) FILTER (WHERE ($2 = '' OR dre = $2) AND ($3 = '' OR escola = $3)), "
      "sum(entre_cinco) FILTER (WHERE $4 = '' OR dre = $4) FROM rede.resumo_profissoes WHERE ano = $1 "
      "GROUP BY 1 ORDER BY 2 DESC NULLS LAST, 1 LIMIT 10",
      year, dre, school, above_dre);
  above_total = r.exec_params1(
                     "SELECT coalesce(sum(testes), 0) FROM rede.resumo_grupos WHERE ano = $1 AND ($2 = '' "
                     "OR dre = $2)",
                     year, above_dre)[0]
                    .as<long>();
  std::vector<ProfessionShare> out;
  for (const pqxx::row& row : rows) {
    if (row[1].is_null() || row[1].as<long>() == 0) continue;
    out.push_back({row[0].as<int>(), row[1].as<long>(), row[2].is_null() ? 0 : row[2].as<long>()});
  }
  return out;
}

std::string share_text(long part, long whole) {
  if (whole <= 0) return "";
  const long tenths = (part * 1000 + whole / 2) / whole;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " %";
}

}  // namespace

struct NetworkPanel::Impl {
  PanelSettings settings;
  std::string key = random_token();
  web::Server server;
  std::mutex mutex;
  std::map<std::string, std::string> sessions;  // token -> the role's URL (its password held in memory only)

  std::optional<std::string> session(const web::Request& request) {
    const std::string token = cookie_of(request);
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex);
    for (const auto& [t, url] : sessions)
      if (same_secret(t, token)) return url;
    return std::nullopt;
  }
  void open_session(web::Response& response, const std::string& url) {
    const std::string token = random_token();
    {
      std::lock_guard lock(mutex);
      sessions[token] = url;
    }
    response.set_header("Set-Cookie", "rede_sessao=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    response.redirect("/visao");
  }

  void routes() {
    server.set_default_headers(kSecurityHeaders);
    server.get("/", [this](const web::Request& q, web::Response& a) {
      if (q.has_param("chave") && same_secret(q.param("chave"), key)) return open_session(a, settings.url);
      if (session(q)) return a.redirect("/visao");
      a.set_content(login_page(q.has_param("chave") ? "chave errada" : ""), "text/html; charset=utf-8");
    });
    server.post("/entrar", [this](const web::Request& q, web::Response& a) {
      const std::string role = form_value(q.body, "papel"), password = form_value(q.body, "senha");
      try {
        const std::string url = url_for_role(settings.url, role, password);
        connect(url);  // PostgreSQL checks the password
        return open_session(a, url);
      } catch (const std::exception&) {
        a.status = 403;
        a.set_content(login_page("papel ou senha recusados pelo banco"), "text/html; charset=utf-8");
      }
    });
    server.get("/visao(\\.csv)?", [this](const web::Request& q, web::Response& a) {
      const auto url = session(q);
      if (!url) return a.redirect("/");
      int year = 0;
      try {
        year = q.has_param("ano") ? std::stoi(q.param("ano")) : 0;
      } catch (const std::exception&) {
      }
      auto c = connect(*url);
      if (year == 0) {
        pqxx::read_transaction r(*c);
        const pqxx::row newest = r.exec1("SELECT coalesce(max(ano), 0) FROM rede.resumo_grupos");
        year = newest[0].as<int>();
      }
      Level level = level_of(*c, year, q.param("dre"), q.param("escola"));
      suppress(level.root, settings.threshold);
      const int t = settings.threshold;
      if (q.matches.size() > 1 && !q.matches[1].empty()) {
        std::string csv = "grupo,testes,meninos,meninas,nao_informado\r\n";
        auto field = [](const std::string& s) {
          std::string out = "\"";
          for (const char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          return out + "\"";
        };
        csv += field(level.root.label) + "," + field(cell_text(level.root, t)) + ",,,\r\n";
        for (const CountNode& g : level.root.children) {
          csv += field(g.label) + "," + field(cell_text(g, t));
          for (const CountNode& s : g.children) csv += "," + field(cell_text(s, t));
          csv += "\r\n";
        }
        return a.set_content(csv, "text/csv; charset=utf-8");
      }
      std::string body = "<p>Testes: " + reports::html_escape(cell_text(level.root, t)) + ". Grupos com menos de " +
                         std::to_string(t) +
                         " alunos não são mostrados, nem um outro grupo que os revelaria por diferença.</p>\n"
                         "<table><caption>Testes por grupo e sexo</caption><thead><tr><th scope=\"col\">Grupo</th>"
                         "<th scope=\"col\">Testes</th><th scope=\"col\">Meninos</th><th scope=\"col\">Meninas</th>"
                         "<th scope=\"col\">Não informado</th></tr></thead><tbody>\n";
      for (std::size_t k = 0; k < level.root.children.size(); ++k) {
        const CountNode& g = level.root.children[k];
        const std::string name = reports::html_escape(g.label);
        body += "<tr><th scope=\"row\">" +
                (level.child_links[k].empty()
                     ? name
                     : "<a href=\"/visao?" + reports::html_escape(percent_encoded(level.child_links[k])) + "\">" +
                           name + "</a>") +
                "</th><td>" + reports::html_escape(cell_text(g, t)) + "</td>";
        for (const CountNode& s : g.children) body += "<td>" + reports::html_escape(cell_text(s, t)) + "</td>";
        body += "</tr>\n";
      }
      body += "</tbody></table>\n";
      long above_total = 0;
      const std::vector<ProfessionShare> shares = first_five(*c, year, q.param("dre"), q.param("escola"), above_total);
      const bool top = q.param("dre").empty() && q.param("escola").empty();
      if (!shares.empty() && level.root.shown == CountNode::Shown::value) {
        body +=
            "<table><caption>Profissões mais frequentes entre as cinco primeiras</caption><thead><tr>"
            "<th scope=\"col\">Profissão</th><th scope=\"col\">Testes</th><th scope=\"col\">Parte do grupo</th>" +
            std::string(top ? "" : "<th scope=\"col\">No grupo acima</th>") + "</tr></thead><tbody>\n";
        for (const ProfessionShare& p : shares) {
          CountNode cell{"", p.tests, {}};
          suppress(cell, t);
          const bool shown = cell.shown == CountNode::Shown::value;
          body += "<tr><th scope=\"row\">" + reports::html_escape(profession_name(p.index)) + "</th><td>" +
                  reports::html_escape(cell_text(cell, t)) + "</td><td>" +
                  (shown ? share_text(p.tests, level.root.count) : "") + "</td>" +
                  (top ? "" : "<td>" + share_text(p.above_tests, above_total) + "</td>") + "</tr>\n";
        }
        body += "</tbody></table>\n";
      }
      body += "<p><a href=\"" +
              reports::html_escape(q.target.substr(0, 6) + ".csv" + (q.query.empty() ? "" : "?" + q.query)) +
              "\">CSV desta visão</a></p>\n";
      a.set_content(page(level.title, body), "text/html; charset=utf-8");
    });
  }
};

NetworkPanel::NetworkPanel(PanelSettings settings) : impl_(std::make_unique<Impl>()) {
  if (settings.threshold < kMinThreshold)
    throw std::invalid_argument("o limite de supressão não pode ser menor que " + std::to_string(kMinThreshold));
  impl_->settings = std::move(settings);
  impl_->routes();
}

NetworkPanel::~NetworkPanel() { stop(); }

std::optional<std::string> NetworkPanel::listen(const std::string& address, int port) {
  // Only the names of this address: a page reached under another name is a
  // DNS rebinding, refused.
  impl_->server.set_hosts(
      {"127.0.0.1", "localhost", "[::1]", address.find(':') != std::string::npos ? "[" + address + "]" : address});
  int error = 0;
  if (const auto problem = impl_->server.listen(address, port, &error))
    return "não foi possível escutar em " + address + ":" + std::to_string(port) + ": " + std::strerror(error);
  return std::nullopt;
}

int NetworkPanel::port() const { return impl_->server.port(); }
const std::string& NetworkPanel::key() const { return impl_->key; }
void NetworkPanel::start() { impl_->server.start(); }
void NetworkPanel::stop() { impl_->server.stop(); }
void NetworkPanel::wait() { impl_->server.wait(); }

}  // namespace voctest::network
