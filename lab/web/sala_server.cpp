// `tarvelin-sala`: the lab's pages and WebSockets on the project's HTTP server.
#include "lab/web/sala_server.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "lab/web/sala_pages.h"
#include "panel/panel_server.h"
#include "school/roster.h"
#include "web/client.h"
#include "web/server.h"

namespace voctest::lab {

using namespace panel;
using namespace school;
using namespace web;
using namespace form;

namespace {

// A student's WebSocket as the service sees it.
class SocketChannel : public StudentChannel {
 public:
  SocketChannel(std::shared_ptr<web::WebSocket> socket, std::size_t high_water)
      : socket_(std::move(socket)), high_water_(high_water) {}
  void send_binary(std::string bytes) override { socket_->send(std::move(bytes), true); }
  void send_text(std::string json) override { socket_->send(std::move(json), false); }
  void close() override { socket_->close(); }
  bool behind() const override { return socket_->buffered() > high_water_; }

 private:
  std::shared_ptr<web::WebSocket> socket_;
  std::size_t high_water_;
};

SalaRequest sala_request(const web::Request& r, const std::vector<std::string>& own_addresses) {
  SalaRequest s;
  s.method = r.head ? "HEAD" : r.method;
  s.target = r.target;
  s.host = r.header("Host").value_or("");
  s.origin = r.header("Origin").value_or("");
  s.cookie = r.header("Cookie").value_or("");
  s.body = r.body;
  s.remote = r.remote_address;
  s.from_this_machine = is_this_machine(r.remote_address, own_addresses);
  s.tls = r.secure;
  return s;
}

void fill(web::Response& out, SalaResponse in) {
  out.status = in.status;
  out.set_content(std::move(in.body), in.content_type);
  for (auto& [name, value] : in.headers) {
    if (name == "Location") {
      out.redirect(value, in.status);
    } else if (name == "Set-Cookie") {
      out.headers.emplace_back(name, value);  // never merged with another
    } else {
      out.set_header(name, value);
    }
  }
}

std::string refusal_text(web::Refusal why) {
  switch (why) {
    case web::Refusal::not_found:
      return "Esta página não existe.";
    case web::Refusal::method:
      return "Este endereço não aceita esse pedido.";
    case web::Refusal::host:
      return "Este servidor atende só pelo seu próprio endereço.";
    case web::Refusal::origin:
      return "Pedido de uma página de outro endereço.";
    case web::Refusal::too_large:
      return "Pedido grande demais.";
    case web::Refusal::busy:
      return "O servidor está ocupado; tente de novo em instantes.";
    default:
      return "Pedido que o servidor não pôde atender.";
  }
}

// The panel's own links lead from its root; here it lives under /painel/.
std::string under_panel(std::string html) {
  for (const std::string attribute : {"href=\"/", "src=\"/", "action=\"/"}) {
    const std::string moved = attribute + "painel/";
    for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + moved.size())) {
      html.replace(at, attribute.size(), moved);
    }
  }
  return html;
}

// The counsellor's request for a panel page, passed to the panel that
// serves the class on this machine's loopback, and its answer back.
SalaResponse from_panel(int port, const SalaRequest& request) {
  std::string target = request.target.substr(std::string_view("/painel").size());
  if (target.empty()) {
    SalaResponse r{303, "text/html; charset=utf-8", {{"Location", "/painel/"}}, ""};
    return r;
  }
  web::Client client("127.0.0.1", port);
  client.set_timeout(std::chrono::seconds(60));
  const std::optional<web::Reply> reply = client.request(request.method == "HEAD" ? "HEAD" : "GET", target);
  SalaResponse out;
  if (!reply) {
    out.status = 502;
    out.body = message_page("O painel não responde", client.error());
    return out;
  }
  out.status = reply->status;
  out.content_type = reply->get_header_value("Content-Type");
  out.body = reply->body;
  if (out.content_type.rfind("text/html", 0) == 0) out.body = under_panel(std::move(out.body));
  if (const std::string location = reply->get_header_value("Location"); !location.empty()) {
    out.headers.emplace_back("Location", location.rfind('/', 0) == 0 ? "/painel" + location : location);
  }
  for (const char* name : {"Content-Disposition", "Retry-After"}) {
    if (const std::string value = reply->get_header_value(name); !value.empty()) out.headers.emplace_back(name, value);
  }
  return out;
}

// Open files a session needs at most: its pty, the ring's side channel,
// the watch on its directory, the student's socket and a page or two.
constexpr rlim_t kFilesPerSession = 6;
constexpr rlim_t kFilesOfTheServer = 128;

// As many open files as the system lets this user have, and the sessions
// that fit in them: past those a student is told the lab is full, rather
// than a ring failing half-way.
int sessions_within_file_limit(int wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t need = static_cast<rlim_t>(wanted) * kFilesPerSession + kFilesOfTheServer;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= need) return wanted;
  const int fit = limit.rlim_cur > kFilesOfTheServer
                      ? static_cast<int>((limit.rlim_cur - kFilesOfTheServer) / kFilesPerSession)
                      : 0;
  std::cerr << "tarvelin-sala: aviso: o limite de arquivos abertos (" << limit.rlim_cur << ") não basta para --sessoes "
            << wanted << "; cabem " << fit
            << " testes ao mesmo tempo, e os demais alunos verão que o laboratório está cheio (aumente com ulimit -n "
            << need << ")\n";
  return fit;
}

bool is_loopback_host(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

std::string counsellor_address(const SalaSettings& s, int port, bool tls) {
  const std::string& host = s.address.host;
  std::string shown;
  if (host == "0.0.0.0" || host.empty() || is_loopback_host(host)) {
    shown = host == "::1" ? "[::1]" : is_loopback_host(host) ? host : "127.0.0.1";
  } else if (host == "::") {
    shown = "[::1]";
  } else {
    shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  }
  return std::string(tls ? "https://" : "http://") + shown + ":" + std::to_string(port) + "/professor";
}

}  // namespace

int run_sala(const SalaSettings& given) {
  SalaSettings settings = given;
  // The rings get a scrubbed environment; a sanitizer's settings (the test
  // builds) are the only thing of ours they keep.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) settings.lab.extra_environment.emplace(name, value);
  }
  // A lab reaches the server through one address (NAT): a few typos of a
  // whole class must not lock it out, so the wrong codes allowed a minute
  // from one address are never fewer than the sessions. 8 characters of 31
  // stay far beyond guessing at that pace.
  settings.lab.wrong_codes_per_minute = std::max(settings.lab.wrong_codes_per_minute, settings.lab.max_sessions);
  settings.lab.max_sessions = sessions_within_file_limit(settings.lab.max_sessions);
  std::string error;
  const std::optional<Roster> roster = load_roster(settings.lab.class_dir, settings.lab.roster_file, error);
  if (!roster) {
    std::cerr << "tarvelin-sala: " << error << "\n";
    return 1;
  }
  if (roster->rows.empty()) {
    std::cerr << "tarvelin-sala: aviso: o cadastro " << kRosterFile << " de " << settings.lab.class_dir.string()
              << " não tem alunos; ninguém poderá entrar até que tenha (e os códigos, com «codigos»).\n";
  }

  // Every thread started from here on leaves the ending signals to sigwait below.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  SalaService service(settings);
  // The panel of the class, from its own code, reached by the counsellor's
  // page under /painel/ (the panel itself listens on loopback only).
  PanelSettings panel_settings;
  panel_settings.roster_file = settings.lab.roster_file;
  panel_settings.group = settings.lab.group;
  PanelServer panel(settings.lab.class_dir, panel_settings);
  if (auto problem = panel.listen(0)) {
    std::cerr << "tarvelin-sala: " << *problem << "\n";
    return 1;
  }
  panel.start();
  service.set_panel([port = panel.port()](const SalaRequest& r) { return from_panel(port, r); });
  web::Limits limits;
  // A lab sits behind one address (NAT): room for every session's socket and
  // the pages around them.
  limits.connections = static_cast<std::size_t>(settings.lab.max_sessions) * 3 + 64;
  web::Server server(limits);
  const std::vector<std::string> own = interface_addresses();
  server.set_hosts(accepted_hosts(settings.address.host));
  server.set_default_headers({{"Content-Security-Policy", std::string(kSalaPolicy)},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"}});
  server.set_error_page([](web::Refusal why, web::Response& r) {
    r.set_content(message_page("Erro " + std::to_string(r.status), refusal_text(why)), "text/html; charset=utf-8");
  });

  auto answer = [&service, &own](const web::Request& request, web::Response& response) {
    std::optional<SalaResponse> a = service.handle(sala_request(request, own));
    if (!a) a = SalaResponse{404, "text/html; charset=utf-8", {}, message_page("Erro 404", "Esta página não existe.")};
    fill(response, std::move(*a));
  };
  // The long polling of a page whose WebSocket does not open.
  server.post("/sessao/abrir",
              [&](const web::Request& r, web::Response& out) { fill(out, service.open_poll(sala_request(r, own))); });
  server.post("/sessao/teclas",
              [&](const web::Request& r, web::Response& out) { fill(out, service.poll_keys(sala_request(r, own))); });
  server.get_deferred("/sessao/saida", [&](const web::Request& r, web::Answer done) {
    service.poll(sala_request(r, own), [done = std::move(done)](SalaResponse a) {
      web::Response out;
      fill(out, std::move(a));
      done(std::move(out));
    });
  });
  server.post("/professor/.*", answer);
  server.post("/acessivel(/entrar)?", answer);
  server.get(".*", answer);

  std::mutex links_mutex;
  std::map<const web::WebSocket*, std::shared_ptr<StudentLink>> links;
  auto link_of = [&](const std::shared_ptr<web::WebSocket>& ws) -> std::shared_ptr<StudentLink> {
    std::lock_guard lock(links_mutex);
    const auto it = links.find(ws.get());
    return it == links.end() ? nullptr : it->second;
  };
  server.websocket(
      "/sessao", [&](const web::Request& request, web::Response& refused) -> std::optional<web::WebSocketHandlers> {
        const int status = service.upgrade_refusal(sala_request(request, own));
        if (status != 0) {
          refused.status = status;
          refused.set_content(message_page("Erro " + std::to_string(status), "Falta o código do aluno."),
                              "text/html; charset=utf-8");
          return std::nullopt;
        }
        web::WebSocketHandlers h;
        h.opened = [&, high = h.high_water](const std::shared_ptr<web::WebSocket>& ws) {
          auto link = service.open_session(sala_request(ws->request(), own), std::make_shared<SocketChannel>(ws, high));
          std::lock_guard lock(links_mutex);
          links[ws.get()] = std::move(link);
        };
        h.message = [&](const std::shared_ptr<web::WebSocket>& ws, std::string data, bool binary) {
          if (auto link = link_of(ws)) {
            if (binary) {
              link->binary(std::move(data));
            } else {
              link->text(std::move(data));
            }
          }
        };
        h.drained = [&](const std::shared_ptr<web::WebSocket>& ws) {
          if (auto link = link_of(ws)) link->drained();
        };
        h.closed = [&](const std::shared_ptr<web::WebSocket>& ws) {
          std::shared_ptr<StudentLink> link;
          {
            std::lock_guard lock(links_mutex);
            const auto it = links.find(ws.get());
            if (it == links.end()) return;
            link = std::move(it->second);
            links.erase(it);
          }
          link->closed();
        };
        return h;
      });

  const bool tls = !settings.certificate.empty();
  if (tls) {
    if (auto problem = server.use_tls(settings.certificate, settings.tls_key)) {
      std::cerr << "tarvelin-sala: " << *problem << "\n";
      return 1;
    }
  }
  if (auto problem = server.listen(settings.address.host, settings.address.port)) {
    std::cerr << "tarvelin-sala: " << *problem << "\n";
    return 1;
  }
  const int port = server.port();
  service.set_students_address(students_address(settings.address.host, port, tls));
  server.start();

  std::cout << "Laboratório do teste vocacional"
            << (settings.lab.group.empty() ? std::string() : ", turma " + settings.lab.group) << ", em "
            << settings.lab.class_dir.string() << "\n"
            << "Endereço para os alunos (escreva no quadro): " << service.students_address() << "\n"
            << (is_loopback_host(settings.address.host)
                    ? "Este endereço serve só este computador; para os computadores do laboratório, use "
                      "--endereco 0.0.0.0 (ou o endereço desta máquina na rede).\n"
                    : "")
            << "Página do professor" << (settings.counsellor_on_network ? "" : " (abre só neste computador)")
            << "; não mostre esta chave a ninguém:\n"
            << counsellor_address(settings, port, tls) << "?chave=" << service.access().key() << "\n"
            << "Ctrl+C termina: os testes completos são arquivados; os que estão no meio ficam guardados, e o "
               "mesmo código continua de onde parou."
            << std::endl;

  int sig = 0;
  sigwait(&ending, &sig);
  std::cout << "Encerrando as sessões..." << std::endl;
  const lab::StopReport left = service.shutdown();
  server.stop();
  server.wait();
  panel.stop();
  panel.wait();
  std::cout << "Fim: " << left.archived << (left.archived == 1 ? " teste arquivado" : " testes arquivados")
            << " nesta sessão do servidor; " << left.kept
            << (left.kept == 1 ? " teste guardado para continuar" : " testes guardados para continuar") << "."
            << std::endl;
  return 0;
}

}  // namespace voctest::lab
