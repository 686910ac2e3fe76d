#include "counsellor/panel/panel_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "counsellor/export.h"
#include "counsellor/panel/archive_cache.h"
#include "counsellor/panel/panel_assets.h"
#include "counsellor/panel/panel_pages.h"
#include "counsellor/pdf_report.h"
#include "content/catalogue.h"

namespace {

// Enough workers that many browsers (or a load test) holding kept-alive
// connections do not queue behind one another.
constexpr std::size_t kWorkersPerListener = 64;
// An idle kept-alive connection holds a worker, and Ctrl+C waits for it.
constexpr time_t kKeepAliveSeconds = 1;
constexpr std::size_t kRequestsPerConnection = 1000;
constexpr std::size_t kMaxRequestBody = 64 * 1024;

const char* const kHtml = "text/html; charset=utf-8";

// A Host header other than this machine's own names is a page elsewhere
// that had its domain resolved to 127.0.0.1 (DNS rebinding).
bool allowed_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty()) {
    if (port.size() < 2 || port.size() > 6 || port[0] != ':') return false;
    for (char c : port.substr(1))
      if (c < '0' || c > '9') return false;
  }
  auto lower = std::string(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

// The profession of a catalogue index, by the catalogue's own name.
std::optional<ProfessionView> catalogue_profession(int index) {
  for (const CatalogueRow& row : catalogue_rows()) {
    if (row.index == index) return ProfessionView{index, std::string(row.head.substr(0, row.head.find('+')))};
  }
  return std::nullopt;
}

// Why binding failed: the errno of the same bind done by hand.
int bind_errno(const char* address, int port, int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int result = 0;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    result = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// A download's file name: plain letters for every browser, and the exact
// name for those that read RFC 6266's filename*.
std::string attachment(const std::string& file_name) {
  std::string plain = file_name;
  for (char& c : plain) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    if (!safe) c = '_';
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + url_encode(file_name);
}

std::string busy_port_message(int port) {
  return "A porta " + std::to_string(port) +
         " já está em uso neste computador (talvez por outro painel). Escolha outra com --porta N.";
}

}  // namespace

struct PanelServer::Impl {
  explicit Impl(std::filesystem::path d) : dir(std::filesystem::absolute(d)), cache(dir) {}

  std::filesystem::path dir;
  ArchiveCache cache;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  int port = 0;
  bool ipv6 = false;

  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool stopping = false;

  // A server and the socket it binds, seen through the socket options.
  struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::shared_ptr<int> socket = std::make_shared<int>(-1);
  };
  Listener make_server();
  void routes(httplib::Server& server);
  void send_page(httplib::Response& res, const std::string& html) { res.set_content(html, kHtml); }
};

PanelServer::Impl::Listener PanelServer::Impl::make_server() {
  Listener listener{std::make_unique<httplib::Server>()};
  httplib::Server* server = listener.server.get();
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkersPerListener); };
  // The library's own options add SO_REUSEPORT, which would let a second
  // panel share the port unnoticed; a restart may still reuse it at once.
  server->set_socket_options([socket = listener.socket](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *socket = sock;
  });
  // Headers and body go out in separate writes; with Nagle's algorithm the
  // body would wait for the browser's delayed acknowledgement (40 ms).
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  server->set_keep_alive_max_count(kRequestsPerConnection);
  server->set_payload_max_length(kMaxRequestBody);
  server->set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Referrer-Policy", "no-referrer"},
                               {"Cache-Control", "no-cache"}});
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (allowed_host(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content(error_page("Este painel só atende pedidos dirigidos a localhost, 127.0.0.1 ou [::1]."), kHtml);
    return httplib::Server::HandlerResponse::Handled;
  });
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      res.set_content(not_found_page(), kHtml);
    } else {
      res.set_content(error_page("Pedido recusado (" + std::to_string(res.status) + ")."), kHtml);
    }
  });
  server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "erro desconhecido";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    res.status = 500;
    res.set_content(error_page("O painel não conseguiu ler os arquivos: " + what), kHtml);
  });
  routes(*server);
  return listener;
}

namespace {

// The library listens with a backlog of 5: many browsers connecting at once
// would wait a second for the retry of a dropped connection.
void widen_backlog(int socket) {
  if (socket >= 0) ::listen(socket, SOMAXCONN);
}

}  // namespace

void PanelServer::Impl::routes(httplib::Server& server) {
  server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    const auto snapshot = cache.current();
    send_page(res, snapshot->cached_page("/", [&] { return index_page(snapshot->all(), dir.string()); }));
  });
  server.Get("/painel.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(panel_script()), "text/javascript; charset=utf-8");
  });
  server.Get("/painel.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(panel_style()), "text/css; charset=utf-8");
  });
  // The name in the address is only ever compared with the names of the
  // archives listed in the directory.
  server.Get(R"(/aluno/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto report = cache.report(req.matches[1]);
    if (!report) {
      res.status = 404;
      return;
    }
    send_page(res, student_page(*report));
  });
  server.Get(R"(/aluno/([^/]+)/(pdf|csv|json))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto report = cache.report(req.matches[1]);
    if (!report) {
      res.status = 404;
      return;
    }
    if (report->damage) {
      res.status = 404;
      res.set_content(error_page("O arquivo " + report->file_name + " está danificado: " + *report->damage), kHtml);
      return;
    }
    const std::string format = req.matches[2];
    if (format == "pdf") {
      res.set_content(pdf_report(*report), "application/pdf");
    } else if (format == "csv") {
      res.set_content(csv_export({*report}), "text/csv; charset=utf-8");
    } else {
      res.set_content(json_export({*report}), "application/json; charset=utf-8");
    }
    res.set_header("Content-Disposition", attachment(report->name + "." + format));
  });
  server.Get(R"(/profissao/([0-9]{1,3}))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto profession = catalogue_profession(std::stoi(req.matches[1]));
    if (!profession) {
      res.status = 404;
      return;
    }
    const auto snapshot = cache.current();
    const ArchiveReport* chosen = nullptr;
    std::vector<std::string> why;
    if (req.has_param("aluno")) {
      chosen = snapshot->find(req.get_param_value("aluno"));
      if (!chosen) {
        res.status = 404;
        return;
      }
      // The file found in the listing, read with all that the explanation needs.
      const ArchiveReport full = read_archive_report(chosen->path);
      why = full.damage ? std::vector<std::string>{"O arquivo está danificado: " + *full.damage}
                        : explain_profession(full, profession->index);
    }
    send_page(res, profession_page(*profession, snapshot->all(), chosen, why));
  });
}

PanelServer::PanelServer(std::filesystem::path dir) : impl_(std::make_unique<Impl>(std::move(dir))) {}

PanelServer::~PanelServer() { stop(); }

std::optional<std::string> PanelServer::listen(int port) {
  auto v4 = impl_->make_server();
  auto v6 = impl_->make_server();
  if (port == 0) {
    port = v4.server->bind_to_any_port("127.0.0.1");
    if (port < 0) return "Não foi possível escutar em 127.0.0.1: " + std::string(std::strerror(errno));
  } else if (!v4.server->bind_to_port("127.0.0.1", port)) {
    const int error = bind_errno("127.0.0.1", port, AF_INET);
    if (error == EADDRINUSE) return busy_port_message(port);
    return "Não foi possível escutar na porta " + std::to_string(port) + ": " + std::strerror(error);
  }
  widen_backlog(*v4.socket);
  impl_->port = port;
  impl_->servers.push_back(std::move(v4.server));
  if (v6.server->bind_to_port("::1", port)) {
    widen_backlog(*v6.socket);
    impl_->ipv6 = true;
    impl_->servers.push_back(std::move(v6.server));
    return std::nullopt;
  }
  const int error = bind_errno("::1", port, AF_INET6);
  if (error == EADDRINUSE) {
    impl_->servers.clear();
    return busy_port_message(port);
  }
  // No IPv6 on this machine: 127.0.0.1 alone serves.
  return std::nullopt;
}

int PanelServer::port() const { return impl_->port; }
bool PanelServer::serves_ipv6() const { return impl_->ipv6; }

void PanelServer::start() {
  for (auto& server : impl_->servers) {
    httplib::Server* s = server.get();
    impl_->threads.emplace_back([this, s] {
      s->listen_after_bind();
      std::lock_guard lock(impl_->mutex);
      impl_->ended = true;
      impl_->ended_cv.notify_all();
    });
  }
  // stop() has no effect on a listener that has not begun; wait for that.
  for (auto& server : impl_->servers) {
    while (!server->is_running()) {
      {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void PanelServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  for (auto& server : impl_->servers) server->stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  std::lock_guard lock(impl_->mutex);
  impl_->ended = true;
  impl_->ended_cv.notify_all();
}

void PanelServer::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->ended_cv.wait(lock, [&] { return impl_->ended; });
}

int run_panel(const std::filesystem::path& dir, int port) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::cerr << "tarvelin-relatorio: o diretório \"" << dir.string() << "\" não existe ou não pode ser lido.\n";
    return 1;
  }
  // Ctrl+C, SIGTERM and SIGHUP (and SIGUSR1, the watcher's word that a
  // listener stopped) are taken by sigwait below, never by a
  // handler in the middle of a request; every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PanelServer panel(dir);
  if (const auto problem = panel.listen(port)) {
    std::cerr << "tarvelin-relatorio: " << *problem << "\n";
    return 1;
  }
  panel.start();
  // A listener that stops on its own ends the wait for a signal too.
  const pthread_t main_thread = pthread_self();
  std::thread watcher([&] {
    panel.wait();
    pthread_kill(main_thread, SIGUSR1);
  });

  std::cout << "Painel do orientador: abra http://localhost:" << panel.port() << "/ no navegador deste computador.\n"
            << "Arquivos de " << std::filesystem::absolute(dir).string() << (panel.serves_ipv6() ? "" : " (sem IPv6)")
            << ". Ctrl+C termina.\n"
            << std::flush;
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  panel.stop();
  watcher.join();
  if (signal_number == SIGUSR1) {
    std::cerr << "tarvelin-relatorio: o painel deixou de escutar na porta " << panel.port() << ".\n";
    return 1;
  }
  std::cout << "Painel encerrado.\n";
  return 0;
}
