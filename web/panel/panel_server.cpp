#include "panel/panel_server.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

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
#include "panel/archive_cache.h"
#include "panel/panel_assets.h"
#include "panel/panel_pages.h"
#include "reports/export.h"
#include "reports/group_report.h"
#include "reports/letter.h"
#include "reports/pdf_report.h"
#include "reports/privacy.h"
#include "reports/visible_text.h"
#include "school/roster.h"
#include "school/school.h"
#include "school/settings.h"
#include "web/server.h"

namespace voctest::panel {

using namespace school;
using namespace reports;
using namespace content;

namespace {

// "N testes deste diretório passaram da retenção ...", when the settings
// give a retention; empty otherwise.
std::string retention_notice(const std::filesystem::path& dir) {
  std::string failure;
  const auto settings = read_settings(dir, failure);
  if (!settings || !settings->retention_years) return {};
  const auto school = read_school(dir, failure);
  if (!school) return {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int cutoff = retention_cutoff(local.tm_year + 1900, *settings->retention_years);
  const PastRetention past = past_retention(*school, cutoff);
  const std::filesystem::path here = std::filesystem::absolute(dir).lexically_normal();
  std::size_t tests = 0;
  for (const SchoolSitting& s : school->sittings) {
    if (std::filesystem::absolute(school->directories[s.directory].dir).lexically_normal() != here) continue;
    tests += std::binary_search(past.students.begin(), past.students.end(), s.student);
  }
  return std::to_string(tests) + (tests == 1 ? " teste deste diretório passou" : " testes deste diretório passaram") +
         " da retenção de " + std::to_string(*settings->retention_years) + " anos (último teste do aluno antes de " +
         std::to_string(cutoff) + "): veja tarvelin-relatorio privacidade retencao.";
}

const char* const kHtml = "text/html; charset=utf-8";

// How long a browser refused for a busy class report waits before asking again.
const char* const kRetryAfterSeconds = "10";

// No page of the panel may be framed by another's; pages with students'
// data are neither kept by the browser nor named to another site. The
// policy and the caching are the panel's pages' own wherever they are
// served; the rest are its own server's defaults.
const char* const kPanelPolicy = "default-src 'self'; frame-ancestors 'none'";
const web::Headers kPageHeaders = {{"Content-Security-Policy", kPanelPolicy}, {"Cache-Control", "no-store"}};
const web::Headers kSecurityHeaders = {{"Content-Security-Policy", kPanelPolicy},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Referrer-Policy", "no-referrer"},
                                       {"Cache-Control", "no-store"}};

// The names of this machine that a Host header may give. Another name is a
// page elsewhere that had its domain resolved to 127.0.0.1 (DNS rebinding).
const std::vector<std::string> kLocalNames = {"localhost", "127.0.0.1", "[::1]"};

}  // namespace

const web::Headers& panel_headers() { return kSecurityHeaders; }

namespace {

// The page of what the server refused, or of an answer without a body.
void refusal_page(std::string_view root, web::Refusal why, web::Response& res) {
  switch (why) {
    case web::Refusal::host:
      res.set_content(error_page(root, "Este painel só atende pedidos dirigidos a localhost, 127.0.0.1 ou [::1]."),
                      kHtml);
      return;
    case web::Refusal::method:
      res.set_content(error_page(root, "Este painel só atende pedidos GET e HEAD."), kHtml);
      return;
    case web::Refusal::not_found:
      res.set_content(not_found_page(root), kHtml);
      return;
    default:
      break;
  }
  if (res.status == 404) {
    res.set_content(not_found_page(root), kHtml);
  } else {
    res.set_content(error_page(root, "Pedido recusado (" + std::to_string(res.status) + ")."), kHtml);
  }
}

// The rows of the index that an address asks for.
IndexQuery index_query(const web::Request& req) {
  const auto number = [&](const char* key) -> std::optional<long> {
    const std::string text = req.param(key);
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
  };
  IndexQuery q;
  if (const auto column = number("ordem"); column && *column >= 0 && *column < kIndexColumnsWithRoster) {
    q.column = static_cast<int>(*column);
  }
  q.descending = req.param("sentido") == "desc";
  q.search = req.param("busca");
  if (const auto page = number("pagina"); page && *page >= 1) q.page = static_cast<std::size_t>(*page);
  q.group = req.param("turma");
  return q;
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
    // A roster that cannot be read now (gone, or no longer a regular file) leaves the pages without names.
    std::string error;
    if (there) *roster = read_roster_file(file_, error, true).value_or(Roster{});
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

struct Panel::Impl {
  Impl(const std::filesystem::path& d, PanelSettings s)
      : dir(std::filesystem::absolute(d)),
        shown_dir(directory_text(d)),
        settings(std::move(s)),
        cache(dir),
        roster(roster_path(dir, settings.roster_file)),
        reports(
            // Two threads: the panel keeps answering others while the report is made.
            [this](const std::string& group, const Roster& r) {
              std::string pdf = group_pdf_of_directory(dir, r, group, 2);
              // The build's reports of every archive are gone; what they
              // took goes back to the system, not to the panel's peak.
              ::malloc_trim(0);
              return pdf;
            },
            settings.reports_waiting) {}

  std::filesystem::path dir;
  std::string shown_dir;
  const PanelSettings settings;
  ArchiveCache cache;
  RosterSource roster;
  GroupReports reports;
  std::string root;  // what every address of the panel starts with

  // The index of the latest listing, made once for all the requests on it.
  struct IndexView {
    IndexView(std::shared_ptr<const ArchiveSnapshot> s, std::shared_ptr<const Roster> r,
              std::vector<const ArchiveSummary*> served)
        : snapshot(std::move(s)), roster(r), table(std::move(served), std::move(r)) {}
    std::shared_ptr<const ArchiveSnapshot> snapshot;  // what the table points into
    std::shared_ptr<const Roster> roster;
    IndexTable table;
    std::string retention;  // how many tests are past the class's retention, when it has one
  };
  std::mutex index_mutex;
  std::shared_ptr<const IndexView> index;
  std::shared_ptr<const IndexView> index_view();

  // Whether the test of this name (without ".krk") is served: with a class
  // given, only that class's.
  bool serves(const Roster& r, std::string_view name) const {
    if (settings.group.empty()) return true;
    const RosterRow* row = find_row(r, name);
    return row && group_matches(row->group(), settings.group);
  }
  std::vector<const ArchiveSummary*> served(const ArchiveSnapshot& snapshot, const Roster& r) const {
    std::vector<const ArchiveSummary*> out = snapshot.all();
    if (!settings.group.empty()) std::erase_if(out, [&](const ArchiveSummary* a) { return !serves(r, a->name); });
    return out;
  }
  // The test an address names, as the command line finds it: its own
  // spelling, or nothing when the answer (a redirect to that spelling, the
  // tests it could mean, or none) has been set.
  std::optional<std::string> named(const std::string& asked, web::Response& res,
                                   const std::function<std::string(const std::string&)>& address);
  // The test an export address names (at /aluno/NAME/FORMAT), with the
  // roster's names applied; nothing when the answer has been set: a
  // redirect, the tests it could mean, none, or a damaged archive.
  std::optional<ArchiveReport> exported(const std::string& asked, const std::string& format, web::Response& res);
  void routes(web::Server& server, const Guard& allowed);
  void group_report(const web::Request& req, web::Answer answer);
  static void send_page(web::Response& res, const std::string& html) { res.set_content(html, kHtml); }
  // A page's handler as the server runs it: asked of `allowed` first, a
  // failure to read the files said on its page, and an error without a page
  // given the panel's own.
  web::Handler page(const Guard& allowed, web::Handler handler) const;
};

web::Handler Panel::Impl::page(const Guard& allowed, web::Handler handler) const {
  return [this, allowed, handler = std::move(handler)](const web::Request& req, web::Response& res) {
    if (allowed && !allowed(req, res)) return;
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      res = web::Response{};
      res.status = 500;
      res.set_content(error_page(root, std::string("O painel não conseguiu ler os arquivos: ") + e.what()), kHtml);
    }
    if (res.status >= 400 && res.body.empty() && !res.shared_body) refusal_page(root, web::Refusal::none, res);
  };
}

std::shared_ptr<const Panel::Impl::IndexView> Panel::Impl::index_view() {
  auto snapshot = cache.current();
  auto now = roster.current();
  std::lock_guard lock(index_mutex);
  if (!index || index->snapshot != snapshot || index->roster != now) {
    auto archives = served(*snapshot, *now);
    auto view = std::make_shared<IndexView>(std::move(snapshot), std::move(now), std::move(archives));
    view->retention = retention_notice(dir);
    index = std::move(view);
  }
  return index;
}

std::optional<std::string> Panel::Impl::named(const std::string& asked, web::Response& res,
                                              const std::function<std::string(const std::string&)>& address) {
  const auto now = roster.current();
  std::vector<std::string> names = cache.names_like(asked);
  if (names.empty()) {
    // A roster row's name without an archive of its own: the archives the lab
    // wrote for the row ("igor9a-auto").
    const RosterRow* row = find_row(*now, asked);
    if (row && archive_key(row->archive()) == archive_key(asked)) {
      for (const ArchiveSummary* a : cache.current()->all()) {
        if (find_row(*now, a->file_name) == row) names.push_back(a->name);
      }
    }
  }
  std::erase_if(names, [&](const std::string& n) { return !serves(*now, n); });
  if (names.size() == 1 && names.front() == asked) return names.front();
  if (names.size() == 1) {
    res.redirect(address(names.front()), 302);
  } else {
    res.status = 404;
    if (names.size() > 1) res.set_content(several_page(root, asked, names), kHtml);
  }
  return std::nullopt;
}

std::optional<ArchiveReport> Panel::Impl::exported(const std::string& asked, const std::string& format,
                                                   web::Response& res) {
  const auto name =
      named(asked, res, [&](const std::string& n) { return root + "/aluno/" + url_encode(n) + "/" + format; });
  const auto report = name ? cache.report(*name) : nullptr;
  if (!report) {
    if (name) res.status = 404;
    return std::nullopt;
  }
  if (report->damage) {
    res.status = 404;
    res.set_content(error_page(root, "O arquivo " + report->file_name + " está danificado: " + *report->damage), kHtml);
    return std::nullopt;
  }
  ArchiveReport shown = *report;
  apply_roster(*roster.current(), shown);
  return shown;
}

// The class report, as `grupo` writes it: of the class the panel serves,
// else of the class the index was filtered to, else of everyone. Made once
// for every request that waits for it, and kept until the archives or the
// roster change.
void Panel::Impl::group_report(const web::Request& req, web::Answer answer) {
  const std::string group = settings.group.empty() ? req.param("turma") : settings.group;
  std::shared_ptr<const ArchiveSnapshot> snapshot;
  try {
    snapshot = cache.current();
  } catch (const std::exception& e) {
    web::Response res;
    res.status = 500;
    res.set_content(error_page(root, std::string("O painel não conseguiu ler os arquivos: ") + e.what()), kHtml);
    return answer(std::move(res));
  }
  reports.request(
      group, snapshot, roster.current(),
      [answer = std::move(answer), group, root = root](const GroupReports::Outcome& outcome) {
        web::Response res;
        if (outcome.pdf) {
          res.set_content(outcome.pdf, "application/pdf");
          res.set_header("Content-Disposition", attachment(group_file_name(group)));
        } else if (outcome.busy) {
          res.status = 503;
          res.set_header("Retry-After", kRetryAfterSeconds);
          res.set_content(error_page(root,
                                     "O relatório da turma está sendo feito para outros pedidos. Tente de novo em "
                                     "alguns segundos."),
                          kHtml);
        } else {
          res.status = 500;
          res.set_content(error_page(root, "O painel não conseguiu ler os arquivos: " + outcome.error), kHtml);
        }
        answer(std::move(res));
      });
}

void Panel::Impl::routes(web::Server& server, const Guard& allowed) {
  const std::string at = web::exact(root);
  const auto get = [&](const std::string& pattern, web::Handler handler) {
    server.get(at + pattern, page(allowed, std::move(handler)), kPageHeaders);
  };
  // Inside another server, its address without the "/" is the index too.
  if (!root.empty()) {
    get("", [this](const web::Request&, web::Response& res) { res.redirect(root + "/", 303); });
  }
  get("/", [this](const web::Request& req, web::Response& res) {
    const auto view = index_view();
    send_page(res, index_page(root, view->table, index_query(req), settings.index_rows, shown_dir, view->retention));
  });
  get(R"(/profissao/?)", [this](const web::Request&, web::Response& res) {
    const auto view = index_view();
    send_page(res, professions_page(root, view->table.archives()));
  });
  server.get_deferred(
      at + R"(/grupo\.pdf)",
      [this, allowed](const web::Request& req, web::Answer answer) {
        web::Response refused;
        if (allowed && !allowed(req, refused)) return answer(std::move(refused));
        group_report(req, std::move(answer));
      },
      kPageHeaders);
  get(R"(/painel\.js)", [](const web::Request&, web::Response& res) {
    res.set_content(std::string(panel_script()), "text/javascript; charset=utf-8");
  });
  get(R"(/painel\.css)", [](const web::Request&, web::Response& res) {
    res.set_content(std::string(panel_style()), "text/css; charset=utf-8");
  });
  // The name in the address is only ever compared with the names of the
  // archives listed in the directory.
  get(R"(/aluno/([^/]+))", [this](const web::Request& req, web::Response& res) {
    const auto name =
        named(req.matches[1], res, [this](const std::string& n) { return root + "/aluno/" + url_encode(n); });
    const auto report = name ? cache.report(*name) : nullptr;
    if (!report) {
      if (name) res.status = 404;
      return;
    }
    ArchiveReport shown = *report;
    apply_roster(*roster.current(), shown);
    send_page(res, student_page(root, shown));
  });
  get(R"(/aluno/([^/]+)/evolucao)", [this](const web::Request& req, web::Response& res) {
    const auto name = named(req.matches[1], res,
                            [this](const std::string& n) { return root + "/aluno/" + url_encode(n) + "/evolucao"; });
    if (!name) return;
    std::string failure;
    const auto school = read_school(dir, failure);
    const auto student = school ? student_named(*school, *name) : std::nullopt;
    if (!student) {
      res.status = 404;
      return;
    }
    std::vector<HistorySitting> sittings;
    std::string who = *name;
    for (const SchoolSitting* s : sittings_of(*school, *student)) {
      ArchiveReport r = read_archive_report(s->archive, {.keep_detail = false, .with_reasons = false});
      apply_roster(school->directories[s->directory].roster, r);
      if (!r.full_name.empty()) who = r.full_name;
      sittings.push_back({s->year.text(), std::move(r)});
    }
    send_page(res, evolution_page(root, who, sittings));
  });
  get(R"(/aluno/([^/]+)/(pdf|csv|json))", [this](const web::Request& req, web::Response& res) {
    const std::string format = req.matches[2];
    const auto found = exported(req.matches[1], format, res);
    if (!found) return;
    const ArchiveReport& shown = *found;
    if (format == "pdf") {
      res.set_content(pdf_report(shown), "application/pdf");
    } else if (format == "csv") {
      res.set_content(csv_export({shown}), "text/csv; charset=utf-8");
    } else {
      res.set_content(json_export({shown}), "application/json; charset=utf-8");
    }
    res.set_header("Content-Disposition", attachment(shown.name + "." + format));
  });
  // The letter for the student and the family, as a page and as its PDF.
  get(R"(/aluno/([^/]+)/(carta|carta\.pdf))", [this](const web::Request& req, web::Response& res) {
    const std::string format = req.matches[2];
    const auto found = exported(req.matches[1], format, res);
    if (!found) return;
    const ArchiveReport& shown = *found;
    const Letter letter = family_letter(shown, letter_sender(dir));
    if (format == "carta") return send_page(res, letter_page(root, letter));
    res.set_content(letter_pdf(letter), "application/pdf");
    res.set_header("Content-Disposition", attachment(shown.name + "-carta.pdf"));
  });
  get(R"(/profissao/([0-9]{1,3}))", [this](const web::Request& req, web::Response& res) {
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
      const auto name = named(req.param("aluno"), res, [&](const std::string& n) {
        return root + "/profissao/" + std::to_string(profession->index) + "?aluno=" + url_encode(n);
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
    send_page(res, profession_page(root, *profession, view->table.archives(), chosen, why, view->roster.get()));
  });
  // Whatever else is asked under the panel's address.
  get("/.*", [this](const web::Request&, web::Response& res) {
    res.status = 404;
    res.set_content(not_found_page(root), kHtml);
  });
}

Panel::Panel(const std::filesystem::path& dir, PanelSettings settings)
    : impl_(std::make_unique<Impl>(dir, std::move(settings))) {}

Panel::~Panel() = default;

void Panel::routes(web::Server& server, std::string root, const Guard& allowed) {
  impl_->root = std::move(root);
  impl_->routes(server, allowed);
}

void Panel::abandon() { impl_->cache.abandon(); }

struct PanelServer::Impl {
  // The server is made first, from the settings the panel then takes.
  Impl(const std::filesystem::path& dir, PanelSettings settings)
      : server(settings.connections), panel(dir, std::move(settings)) {
    server.set_hosts(kLocalNames);
    server.set_default_headers(kSecurityHeaders);
    server.set_error_page([](web::Refusal why, web::Response& res) { refusal_page("", why, res); });
    panel.routes(server, "");
  }

  web::Server server;
  Panel panel;
  int port = 0;
  bool ipv6 = false;
  bool started = false;

  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
};

PanelServer::PanelServer(const std::filesystem::path& dir, PanelSettings settings)
    : impl_(std::make_unique<Impl>(dir, std::move(settings))) {}

PanelServer::~PanelServer() { stop(); }

std::optional<std::string> PanelServer::listen(int port) {
  Impl& p = *impl_;
  int error = 0;
  if (const auto problem = p.server.listen("127.0.0.1", port, &error)) {
    if (port == 0) return "Não foi possível escutar em 127.0.0.1: " + std::string(std::strerror(error));
    if (error == EADDRINUSE) return busy_port_message(port);
    return "Não foi possível escutar na porta " + std::to_string(port) + ": " + std::strerror(error);
  }
  p.port = p.server.port();
  // No IPv6 on this machine: 127.0.0.1 alone serves.
  const auto v6 = p.server.listen("::1", p.port, &error);
  if (v6 && error == EADDRINUSE) return busy_port_message(p.port);
  p.ipv6 = !v6;
  return std::nullopt;
}

int PanelServer::port() const { return impl_->port; }
bool PanelServer::serves_ipv6() const { return impl_->ipv6; }

void PanelServer::start() {
  Impl& p = *impl_;
  if (p.started || p.port == 0) return;
  p.started = true;
  p.server.start();
}

void PanelServer::stop() {
  Impl& p = *impl_;
  // A first listing of thousands of archives would hold a thread, and the
  // end, for seconds.
  p.panel.abandon();
  p.server.stop();
  std::lock_guard lock(p.mutex);
  p.stopped = true;
  p.stopped_cv.notify_all();
}

void PanelServer::wait() {
  Impl& p = *impl_;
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
  // A roster given that cannot be read is said now, not as pages without
  // names; this reading is let go before the panel reads its own.
  {
    std::string roster_error;
    const auto roster = load_roster(dir, settings.roster_file, roster_error);
    if (!roster) {
      std::cerr << "tarvelin-relatorio: " << visible_text(roster_error) << "\n";
      return 1;
    }
    for (const std::string& notice : roster->notices)
      std::cerr << "tarvelin-relatorio: " << visible_text(notice) << "\n";
    for (const std::string& problem : roster->problems)
      std::cerr << "tarvelin-relatorio: " << visible_text(problem) << "\n";
  }
  // What that reading took goes back to the system: the panel's own reading
  // would otherwise come on top of it.
  ::malloc_trim(0);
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

}  // namespace voctest::panel
