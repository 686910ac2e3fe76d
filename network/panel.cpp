#include "network/panel.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "network/database.h"
#include "network/view_export.h"
#include "network/views.h"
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

// `form_token`: the login form's own token, also set as a cookie, so that a
// login posted from another site (which cannot read it) is refused.
std::string login_page(const std::string& message, const std::string& form_token) {
  return page("Rede de escolas: entrar",
              (message.empty() ? "" : "<p role=\"alert\">" + reports::html_escape(message) + "</p>\n") +
                  "<form method=\"post\" action=\"/entrar\"><input type=\"hidden\" name=\"ficha\" value=\"" +
                  form_token +
                  "\">"
                  "<p><label for=\"papel\">Papel</label> <input id=\"papel\" name=\"papel\" autocomplete=\"username\" "
                  "required></p>"
                  "<p><label for=\"senha\">Senha</label> <input id=\"senha\" name=\"senha\" type=\"password\" "
                  "autocomplete=\"current-password\" required></p>"
                  "<p><button type=\"submit\">Entrar</button></p></form>\n");
}

std::string cookie_of(const web::Request& request, const std::string& cookie = "rede_sessao") {
  const auto header = request.header("Cookie");
  if (!header) return "";
  const std::string text = "; " + *header;
  const std::string name = "; " + cookie + "=";
  std::size_t at = text.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  return text.substr(at, text.find(';', at) - at);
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

Scope scope_of(const web::Request& q) {
  Scope s;
  auto number = [&](const char* key) {
    try {
      return q.has_param(key) ? std::stoi(q.param(key)) : 0;
    } catch (const std::exception&) {
      return 0;
    }
  };
  s.year = number("ano");
  s.sex = number("sexo");
  if (s.sex != 1 && s.sex != 2) s.sex = 0;
  s.dre = q.param("dre");
  s.school = q.param("escola");
  s.group = q.param("turma");
  s.grade = q.param("serie");
  return s;
}

std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::string table_html(const ViewTable& t) {
  std::string out = "<table id=\"" + t.id + "\"><caption>" + reports::html_escape(t.caption) + "</caption><thead><tr>";
  for (const std::string& c : t.columns) out += "<th scope=\"col\">" + reports::html_escape(c) + "</th>";
  out += "</tr></thead><tbody>\n";
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const std::string name = reports::html_escape(t.rows[k][0].text);
    out += "<tr><th scope=\"row\">" +
           (t.links[k].empty()
                ? name
                : "<a href=\"/visao?" + reports::html_escape(percent_encoded(t.links[k])) + "\">" + name + "</a>") +
           "</th>";
    for (std::size_t i = 1; i < t.rows[k].size(); ++i)
      out += "<td>" + reports::html_escape(t.rows[k][i].text) + "</td>";
    out += "</tr>\n";
  }
  return out + "</tbody></table>\n";
}

std::string filters_form(const Scope& s) {
  auto hidden = [](const char* key, const std::string& value) {
    return value.empty() ? std::string()
                         : "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                               reports::html_escape(value) + "\">";
  };
  auto option = [&](int value, const char* label) {
    return "<option value=\"" + std::to_string(value) + "\"" + (s.sex == value ? " selected" : "") + ">" + label +
           "</option>";
  };
  return "<form method=\"get\" action=\"/visao\">" + hidden("dre", s.dre) + hidden("escola", s.school) +
         hidden("turma", s.group) +
         "<p><label for=\"ano\">Ano</label> <input id=\"ano\" name=\"ano\" "
         "inputmode=\"numeric\" size=\"4\" value=\"" +
         std::to_string(s.year) +
         "\"> <label for=\"sexo\">Sexo</label> "
         "<select id=\"sexo\" name=\"sexo\">" +
         option(0, "todos") + option(1, "meninos") + option(2, "meninas") +
         "</select> <label for=\"serie\">Série</label> <input id=\"serie\" name=\"serie\" size=\"10\" value=\"" +
         reports::html_escape(s.grade) + "\"> <button type=\"submit\">Mostrar</button></p></form>\n";
}

}  // namespace

struct NetworkPanel::Impl {
  PanelSettings settings;
  std::string key = random_token();
  web::Server server;
  std::mutex mutex;
  struct Session {
    std::string url;  // the role's, its password held in memory only
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::string, Session> sessions;  // by token

  // The session's role URL; a session left idle too long is over.
  std::optional<std::string> session(const web::Request& request) {
    const std::string token = cookie_of(request);
    if (token.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (!same_secret(it->first, token)) continue;
      if (now - it->second.last > settings.idle) {
        sessions.erase(it);
        return std::nullopt;
      }
      it->second.last = now;
      return it->second.url;
    }
    return std::nullopt;
  }
  void open_session(web::Response& response, const std::string& url) {
    const std::string token = random_token();
    {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex);
      std::erase_if(sessions, [&](const auto& s) { return now - s.second.last > settings.idle; });
      sessions[token] = {url, now};
    }
    response.set_header("Set-Cookie", "rede_sessao=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    response.redirect("/visao");
  }

  void login_form(web::Response& response, const std::string& message) {
    const std::string form_token = random_token();
    response.set_header("Set-Cookie", "rede_entrada=" + form_token + "; Path=/entrar; HttpOnly; SameSite=Strict");
    response.set_content(login_page(message, form_token), "text/html; charset=utf-8");
  }

  void routes() {
    server.set_default_headers(kSecurityHeaders);
    server.get("/", [this](const web::Request& q, web::Response& a) {
      if (q.has_param("chave") && same_secret(q.param("chave"), key)) return open_session(a, settings.url);
      if (session(q)) return a.redirect("/visao");
      login_form(a, q.has_param("chave") ? "chave errada" : "");
    });
    server.post("/entrar", [this](const web::Request& q, web::Response& a) {
      const std::string role = form_value(q.body, "papel"), password = form_value(q.body, "senha");
      const std::string form_token = form_value(q.body, "ficha");
      if (form_token.empty() || !same_secret(form_token, cookie_of(q, "rede_entrada"))) {
        a.status = 403;
        return login_form(a, "o formulário expirou; entre de novo");
      }
      try {
        const std::string url = url_for_role(settings.url, role, password);
        connect(url);  // PostgreSQL checks the password
        return open_session(a, url);
      } catch (const std::exception&) {
        a.status = 403;
        login_form(a, "papel ou senha recusados pelo banco");
      }
    });
    server.get("/visao(\\.csv|\\.xlsx)?", [this](const web::Request& q, web::Response& a) {
      const auto url = session(q);
      if (!url) return a.redirect("/");
      auto c = connect(*url);
      const View v = build_view(*c, scope_of(q), settings.threshold);
      const int t = settings.threshold;
      const std::string kind = q.matches.size() > 1 ? std::string(q.matches[1]) : "";
      if (kind == ".xlsx") {
        a.set_header("Content-Disposition", "attachment; filename=\"visao.xlsx\"");
        return a.set_content(view_xlsx(v), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
      }
      if (kind == ".csv" && q.has_param("tabela")) {
        for (const ViewTable& table : v.tables)
          if (table.id == q.param("tabela")) return a.set_content(table_csv(table), "text/csv; charset=utf-8");
        a.status = 404;
        return a.set_content("tabela desconhecida\n", "text/plain; charset=utf-8");
      }
      if (kind == ".csv") {
        std::string csv = "grupo,testes,meninos,meninas,nao_informado\r\n";
        csv += csv_field(v.title) + "," + csv_field(cell_text(v.total, t)) + ",,,\r\n";
        for (const auto& row : v.tables.front().rows) {
          for (std::size_t i = 0; i < row.size(); ++i) csv += (i ? "," : "") + csv_field(row[i].text);
          csv += "\r\n";
        }
        return a.set_content(csv, "text/csv; charset=utf-8");
      }
      std::string body =
          filters_form(v.scope) + "<p id=\"total\">Testes: " + reports::html_escape(cell_text(v.total, t)) +
          ". Grupos com menos de " + std::to_string(t) +
          " alunos não são mostrados, nem um outro grupo que os revelaria por diferença." +
          (v.above_title.empty() ? "" : " O grupo acima é " + reports::html_escape(v.above_title) + ".") + "</p>\n";
      const std::string query = q.query.empty() ? "" : "?" + q.query;
      for (const ViewTable& table : v.tables) {
        body += table_html(table);
        if (table.id == "grupos") continue;
        body += table_svg(table) + "<p><a href=\"" +
                reports::html_escape("/visao.csv" + (query.empty() ? "?" : query + "&") + "tabela=" + table.id) +
                "\">CSV desta tabela</a></p>\n";
      }
      body += "<p><a href=\"" + reports::html_escape("/visao.csv" + query) + "\">CSV dos grupos</a> · <a href=\"" +
              reports::html_escape("/visao.xlsx" + query) + "\">Planilha (xlsx) de toda a visão</a></p>\n";
      a.set_content(page(v.title, body), "text/html; charset=utf-8");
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
