#include "counsellor/panel/panel_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "content/catalogue.h"
#include "counsellor/export.h"
#include "counsellor/group_report.h"
#include "counsellor/letter.h"
#include "counsellor/panel/archive_cache.h"
#include "counsellor/panel/panel_assets.h"
#include "counsellor/panel/panel_pages.h"
#include "counsellor/pdf_report.h"
#include "counsellor/roster.h"
#include "counsellor/visible_text.h"

namespace {

constexpr std::size_t kMaxRequestBody = 64 * 1024;

const char* const kHtml = "text/html; charset=utf-8";

// On every answer. No page of the panel may be framed by another's.
const httplib::Headers kSecurityHeaders = {{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                                           {"X-Content-Type-Options", "nosniff"},
                                           {"Referrer-Policy", "no-referrer"},
                                           {"Cache-Control", "no-cache"}};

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

// One Host header, free of control bytes, naming this machine: the status
// that refuses the request otherwise. Two Hosts would leave which one counts
// to whoever reads them next.
std::optional<int> host_refusal(const httplib::Request& req) {
  const auto [first, last] = req.headers.equal_range("Host");
  const auto count = std::distance(first, last);
  if (count > 1) return 400;
  if (count == 0) return 403;
  for (const char c : first->second) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return 400;
  }
  return allowed_host(first->second) ? std::nullopt : std::optional<int>(403);
}

// The method of a request line, when it is one the panel does not answer:
// anything but GET and HEAD. A line that is no request line is left to the
// library, which refuses it.
bool disallowed_method(std::string_view request) {
  const std::string_view line = request.substr(0, request.find("\r\n"));
  const auto space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, space);
  const bool token = std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  return token && method != "GET" && method != "HEAD";
}

// The answer to such a method, written here as the library knows only some
// methods and would call the others malformed.
void refuse_method(httplib::Stream& stream) {
  const std::string body = error_page("Este painel só atende pedidos GET e HEAD.");
  std::string head = "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n";
  for (const auto& [name, value] : kSecurityHeaders) head += name + ": " + value + "\r\n";
  head += std::string("Content-Type: ") + kHtml + "\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
  if (stream.write(head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
    (void)stream.write(body.data(), body.size());
  }
}

// The rows of the index that an address asks for.
IndexQuery index_query(const httplib::Request& req) {
  const auto number = [&](const char* key) -> std::optional<long> {
    const std::string text = req.get_param_value(key);
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
  };
  IndexQuery q;
  if (const auto column = number("ordem"); column && *column >= 0 && *column < kIndexColumnsWithRoster) {
    q.column = static_cast<int>(*column);
  }
  q.descending = req.get_param_value("sentido") == "desc";
  q.search = req.get_param_value("busca");
  if (const auto page = number("pagina"); page && *page >= 1) q.page = static_cast<std::size_t>(*page);
  q.group = req.get_param_value("turma");
  return q;
}

// The library's processing of one request, for a request that the gate
// has already read whole.
class RequestProcessor : public httplib::Server {
 public:
  bool serve(httplib::Stream& stream, bool last) {
    bool closed = false;
    const bool answered = process_request(stream, last, closed, nullptr);
    return answered && !closed;
  }
};

// The listening socket of one address, or the errno of why there is none.
int listening_socket(const char* address, int port, int family, int& error) {
  error = 0;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Not SO_REUSEPORT, which would let a second panel share the port
  // unnoticed; a restart may still reuse it at once.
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
  // Many browsers connecting at once must not wait for the retry of a
  // dropped connection.
  if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The profession of a catalogue index, by the catalogue's own name.
std::optional<ProfessionView> catalogue_profession(int index) {
  for (const CatalogueRow& row : catalogue_rows()) {
    if (row.index == index) return ProfessionView{index, std::string(row.head.substr(0, row.head.find('+')))};
  }
  return std::nullopt;
}

// A download's file name: plain letters for every browser, and the exact
// name for those that read RFC 6266's filename*.
std::string attachment(const std::string& file_name) {
  std::string plain = file_name;
  for (char& c : plain) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!safe) c = '_';
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + url_encode(file_name);
}

std::string busy_port_message(int port) {
  return "A porta " + std::to_string(port) +
         " já está em uso neste computador (talvez por outro painel). Escolha outra com --porta N.";
}

}  // namespace

// The roster as it is now: read again whenever its file changes, so that
// the counsellor's edits show on the next page.
class RosterSource {
 public:
  explicit RosterSource(std::filesystem::path file) : file_(std::move(file)) {}

  std::shared_ptr<const Roster> current() {
    struct stat st {};
    const bool there = ::stat(file_.c_str(), &st) == 0;
    const Key key{there, there ? static_cast<std::uintmax_t>(st.st_size) : 0,
                  there ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec : 0,
                  there ? static_cast<std::uint64_t>(st.st_ino) : 0};
    std::lock_guard lock(mutex_);
    if (roster_ && key == key_) return roster_;
    auto roster = std::make_shared<Roster>();
    if (there) {
      std::ifstream in(file_, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (in) *roster = parse_roster(bytes.str(), file_.filename().string());
    }
    key_ = key;
    roster_ = std::move(roster);
    return roster_;
  }

 private:
  struct Key {
    bool there = false;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const Key&) const = default;
  };
  const std::filesystem::path file_;
  std::mutex mutex_;
  Key key_;
  std::shared_ptr<const Roster> roster_;
};

struct PanelServer::Impl {
  Impl(std::filesystem::path d, PanelSettings s)
      : dir(std::filesystem::absolute(d)),
        shown_dir(directory_text(d)),
        settings(std::move(s)),
        cache(dir),
        roster(settings.roster_file.empty() ? dir / kRosterFile : std::filesystem::path(settings.roster_file)) {
    configure();
  }

  std::filesystem::path dir;
  std::string shown_dir;
  const PanelSettings settings;
  ArchiveCache cache;
  RosterSource roster;
  RequestProcessor processor;
  std::vector<int> listeners;
  std::unique_ptr<ConnectionGate> gate;
  int port = 0;
  bool ipv6 = false;

  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;

  // The index of the latest listing, made once for all the requests on it.
  struct IndexView {
    IndexView(std::shared_ptr<const ArchiveSnapshot> s, std::shared_ptr<const Roster> r,
              std::vector<const ArchiveSummary*> served)
        : snapshot(std::move(s)), roster(r), table(std::move(served), std::move(r)) {}
    std::shared_ptr<const ArchiveSnapshot> snapshot;  // what the table points into
    std::shared_ptr<const Roster> roster;
    IndexTable table;
  };
  std::mutex index_mutex;
  std::shared_ptr<const IndexView> index;
  std::shared_ptr<const IndexView> index_view();

  // Whether the test of this name (without ".krk") is served: with a class
  // given, only that class's.
  bool serves(const Roster& r, std::string_view name) const {
    if (settings.group.empty()) return true;
    const RosterRow* row = find_row(r, name);
    return row && group_matches(row->group, settings.group);
  }
  std::vector<const ArchiveSummary*> served(const ArchiveSnapshot& snapshot, const Roster& r) const {
    std::vector<const ArchiveSummary*> out = snapshot.all();
    if (!settings.group.empty()) std::erase_if(out, [&](const ArchiveSummary* a) { return !serves(r, a->name); });
    return out;
  }
  // The test an address names, as the command line finds it: its own
  // spelling, or nothing when the answer (a redirect to that spelling, the
  // tests it could mean, or none) has been set.
  std::optional<std::string> named(const std::string& asked, const httplib::Request& req, httplib::Response& res,
                                   const std::function<std::string(const std::string&)>& address);
  void configure();
  void routes(httplib::Server& server);
  void send_page(httplib::Response& res, const std::string& html) { res.set_content(html, kHtml); }
};

std::shared_ptr<const PanelServer::Impl::IndexView> PanelServer::Impl::index_view() {
  auto snapshot = cache.current();
  auto now = roster.current();
  std::lock_guard lock(index_mutex);
  if (!index || index->snapshot != snapshot || index->roster != now) {
    auto archives = served(*snapshot, *now);
    index = std::make_shared<const IndexView>(std::move(snapshot), std::move(now), std::move(archives));
  }
  return index;
}

std::optional<std::string> PanelServer::Impl::named(const std::string& asked, const httplib::Request&,
                                                    httplib::Response& res,
                                                    const std::function<std::string(const std::string&)>& address) {
  const auto now = roster.current();
  std::vector<std::string> names = cache.names_like(asked);
  std::erase_if(names, [&](const std::string& n) { return !serves(*now, n); });
  if (names.size() == 1 && names.front() == asked) return names.front();
  if (names.size() == 1) {
    res.set_redirect(address(names.front()), 302);
  } else {
    res.status = 404;
    if (names.size() > 1) res.set_content(several_page(asked, names), kHtml);
  }
  return std::nullopt;
}

void PanelServer::Impl::configure() {
  httplib::Server& server = processor;
  server.set_payload_max_length(kMaxRequestBody);
  server.set_default_headers(kSecurityHeaders);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const auto refusal = host_refusal(req);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    res.status = *refusal;
    if (*refusal == 403) {
      res.set_content(error_page("Este painel só atende pedidos dirigidos a localhost, 127.0.0.1 ou [::1]."), kHtml);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      res.set_content(not_found_page(), kHtml);
    } else {
      res.set_content(error_page("Pedido recusado (" + std::to_string(res.status) + ")."), kHtml);
    }
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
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
  routes(server);
}

void PanelServer::Impl::routes(httplib::Server& server) {
  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    const auto view = index_view();
    send_page(res, index_page(view->table, index_query(req), settings.index_rows, shown_dir));
  });
  server.Get(R"(/profissao/?)", [this](const httplib::Request&, httplib::Response& res) {
    const auto view = index_view();
    send_page(res, professions_page(view->table.archives()));
  });
  // The class report, as `grupo` writes it: of the class the panel serves,
  // else of the class the index was filtered to, else of everyone.
  server.Get("/grupo.pdf", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string group = settings.group.empty() ? req.get_param_value("turma") : settings.group;
    // Two threads: the panel keeps answering others while the report is made.
    res.set_content(group_pdf_of_directory(dir, *roster.current(), group, 2), "application/pdf");
    res.set_header("Content-Disposition", attachment(group_file_name(group)));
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
    const auto name = named(req.matches[1], req, res, [](const std::string& n) { return "/aluno/" + url_encode(n); });
    const auto report = name ? cache.report(*name) : nullptr;
    if (!report) {
      if (name) res.status = 404;
      return;
    }
    ArchiveReport shown = *report;
    apply_roster(*roster.current(), shown);
    send_page(res, student_page(shown));
  });
  server.Get(R"(/aluno/([^/]+)/(pdf|csv|json))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string format = req.matches[2];
    const auto name =
        named(req.matches[1], req, res, [&](const std::string& n) { return "/aluno/" + url_encode(n) + "/" + format; });
    const auto report = name ? cache.report(*name) : nullptr;
    if (!report) {
      if (name) res.status = 404;
      return;
    }
    if (report->damage) {
      res.status = 404;
      res.set_content(error_page("O arquivo " + report->file_name + " está danificado: " + *report->damage), kHtml);
      return;
    }
    ArchiveReport shown = *report;
    apply_roster(*roster.current(), shown);
    if (format == "pdf") {
      res.set_content(pdf_report(shown), "application/pdf");
    } else if (format == "csv") {
      res.set_content(csv_export({shown}), "text/csv; charset=utf-8");
    } else {
      res.set_content(json_export({shown}), "application/json; charset=utf-8");
    }
    res.set_header("Content-Disposition", attachment(report->name + "." + format));
  });
  // The letter for the student and the family, as a page and as its PDF.
  server.Get(R"(/aluno/([^/]+)/(carta|carta\.pdf))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string format = req.matches[2];
    const auto name =
        named(req.matches[1], req, res, [&](const std::string& n) { return "/aluno/" + url_encode(n) + "/" + format; });
    const auto report = name ? cache.report(*name) : nullptr;
    if (!report) {
      if (name) res.status = 404;
      return;
    }
    if (report->damage) {
      res.status = 404;
      res.set_content(error_page("O arquivo " + report->file_name + " está danificado: " + *report->damage), kHtml);
      return;
    }
    ArchiveReport shown = *report;
    apply_roster(*roster.current(), shown);
    const Letter letter = family_letter(shown, counsellor_setting(dir).value_or(""));
    if (format == "carta") return send_page(res, letter_page(letter));
    res.set_content(letter_pdf(letter), "application/pdf");
    res.set_header("Content-Disposition", attachment(report->name + "-carta.pdf"));
  });
  server.Get(R"(/profissao/([0-9]{1,3}))", [this](const httplib::Request& req, httplib::Response& res) {
    const auto profession = catalogue_profession(std::stoi(req.matches[1]));
    if (!profession) {
      res.status = 404;
      return;
    }
    const auto view = index_view();
    const ArchiveSnapshot& snapshot = *view->snapshot;
    const ArchiveSummary* chosen = nullptr;
    std::vector<std::string> why;
    if (req.has_param("aluno")) {
      const auto name = named(req.get_param_value("aluno"), req, res, [&](const std::string& n) {
        return "/profissao/" + std::to_string(profession->index) + "?aluno=" + url_encode(n);
      });
      if (!name) return;
      chosen = snapshot.find(*name);
      if (!chosen) {
        res.status = 404;
        return;
      }
      // The file found in the listing, read with all that the explanation needs.
      const ArchiveReport full = read_archive_report(snapshot.path_of(*chosen));
      why = full.damage ? std::vector<std::string>{"O arquivo está danificado: " + *full.damage}
                        : explain_profession(full, profession->index);
    }
    send_page(res, profession_page(*profession, view->table.archives(), chosen, why, view->roster.get()));
  });
}

PanelServer::PanelServer(std::filesystem::path dir, PanelSettings settings)
    : impl_(std::make_unique<Impl>(std::move(dir), settings)) {}

PanelServer::~PanelServer() {
  stop();
  for (int fd : impl_->listeners) ::close(fd);
}

std::optional<std::string> PanelServer::listen(int port) {
  Impl& p = *impl_;
  int error = 0;
  const int v4 = listening_socket("127.0.0.1", port, AF_INET, error);
  if (v4 < 0) {
    if (port == 0) return "Não foi possível escutar em 127.0.0.1: " + std::string(std::strerror(error));
    if (error == EADDRINUSE) return busy_port_message(port);
    return "Não foi possível escutar na porta " + std::to_string(port) + ": " + std::strerror(error);
  }
  if (port == 0) port = port_of(v4);
  const int v6 = listening_socket("::1", port, AF_INET6, error);
  if (v6 < 0 && error == EADDRINUSE) {
    ::close(v4);
    return busy_port_message(port);
  }
  p.port = port;
  p.listeners.push_back(v4);
  // No IPv6 on this machine: 127.0.0.1 alone serves.
  if (v6 >= 0) p.listeners.push_back(v6);
  p.ipv6 = v6 >= 0;
  return std::nullopt;
}

int PanelServer::port() const { return impl_->port; }
bool PanelServer::serves_ipv6() const { return impl_->ipv6; }

void PanelServer::start() {
  Impl& p = *impl_;
  if (p.gate || p.listeners.empty()) return;
  p.gate = std::make_unique<ConnectionGate>(std::exchange(p.listeners, {}), p.settings.connections,
                                            [&p](httplib::Stream& stream, std::string_view request, bool last) {
                                              if (disallowed_method(request)) {
                                                refuse_method(stream);
                                                return false;
                                              }
                                              return p.processor.serve(stream, last);
                                            });
  p.gate->start();
}

void PanelServer::stop() {
  Impl& p = *impl_;
  // A first listing of thousands of archives would hold a worker, and the
  // end, for seconds.
  p.cache.abandon();
  if (p.gate) p.gate->stop();
  std::lock_guard lock(p.mutex);
  p.stopped = true;
  p.stopped_cv.notify_all();
}

void PanelServer::wait() {
  Impl& p = *impl_;
  if (p.gate) {
    p.gate->wait();
    return;
  }
  std::unique_lock lock(p.mutex);
  p.stopped_cv.wait(lock, [&] { return p.stopped; });
}

std::string directory_text(const std::filesystem::path& given) {
  std::filesystem::path shown = given.lexically_normal();
  std::string text = shown.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  if (text.empty() || text == ".") text = std::filesystem::absolute(".").lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

int run_panel(const std::filesystem::path& dir, int port, const PanelSettings& settings) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::cerr << "tarvelin-relatorio: o diretório \"" << visible_text(dir.string())
              << "\" não existe ou não pode ser lido.\n";
    return 1;
  }
  // A roster given that cannot be read is said now, not as pages without names.
  std::string roster_error;
  const auto roster = load_roster(dir, settings.roster_file, roster_error);
  if (!roster) {
    std::cerr << "tarvelin-relatorio: " << visible_text(roster_error) << "\n";
    return 1;
  }
  for (const std::string& problem : roster->problems)
    std::cerr << "tarvelin-relatorio: " << visible_text(problem) << "\n";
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

  PanelServer panel(dir, settings);
  if (const auto problem = panel.listen(port)) {
    std::cerr << "tarvelin-relatorio: " << visible_text(*problem) << "\n";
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
            << "Arquivos de " << visible_text(directory_text(std::filesystem::absolute(dir)))
            << (settings.group.empty() ? "" : ", turma " + visible_text(settings.group))
            << (panel.serves_ipv6() ? "" : " (sem IPv6)") << ". Ctrl+C termina.\n"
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
