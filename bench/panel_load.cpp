// Load on the counsellor's panel: many browsers at once on a directory of a
// whole school, or slow clients beside one browser.
//
//   panel_load DIR [--porta P] [--clientes C] [--pedidos R]
//   panel_load --porta P --lentos N [--ritmo linha|byte] [--pedidos R] [--segurar S]
//
// The first form starts the panel on DIR at a free port of 127.0.0.1 (or
// uses the one already serving DIR at port P), times the first index (which
// reads every archive), then has C clients (50) send R requests each (200)
// over kept-alive connections: pages of the index in random orders, then
// students' pages chosen at random. Prints the errors, the median, the 99th
// percentile and the longest latency of each run.
//
// The second opens N connections to the panel at port P that send a request
// slowly, one header line every 2 s (linha) or one byte a second (byte),
// never finishing it; a second later it times R (5) ordinary requests for the
// index, one after another (each given up after 30 s), and closes the slow
// ones. With --segurar it only
// holds them S seconds, or until the panel has closed them all, and says
// when it did.
//
//   panel_load --porta P --grupo N
//
// The third sends N requests for the class report at once while one browser
// reads the index and a student's page, and prints how each request ended
// and the pages' latencies meanwhile. bench/measure_panel.sh,
// measure_panel_memory.sh, measure_panel_slow.sh and measure_panel_group.sh
// drive it.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel_pages.h"
#include "panel/panel_server.h"
#include "reports/archive_report.h"
#include "school/archive_files.h"
#include "web/client.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::web;
using namespace voctest;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Run {
  std::vector<double> ms;
  int errors = 0;
  double seconds = 0;
};

Run load(int port, int clients, int requests, const std::function<std::string(std::mt19937&)>& path) {
  Run run;
  std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) + 1);
      web::Client client("127.0.0.1", port);
      client.set_timeout(std::chrono::seconds(60));
      auto& ms = per_client[static_cast<std::size_t>(c)];
      for (int r = 0; r < requests; ++r) {
        const std::string p = path(random);
        const auto t0 = Clock::now();
        auto res = client.Get(p);
        ms.push_back(ms_since(t0));
        if (!res || res->status != 200 || res->body.empty()) ++errors;
      }
    });
  }
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (auto& v : per_client) run.ms.insert(run.ms.end(), v.begin(), v.end());
  std::sort(run.ms.begin(), run.ms.end());
  run.errors = errors;
  return run;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(k, sorted.size() - 1)];
}

void report(const char* what, const Run& run) {
  std::printf("%-22s %6zu pedidos  %d erros  mediana %7.2f ms  p99 %7.2f ms  máx %7.2f ms  %8.0f pedidos/s\n", what,
              run.ms.size(), run.errors, percentile(run.ms, 0.5), percentile(run.ms, 0.99),
              run.ms.empty() ? 0 : run.ms.back(), static_cast<double>(run.ms.size()) / run.seconds);
}

// The number of pages the index says it has ("Página 1 de N").
std::size_t index_pages(const std::string& html) {
  const auto at = html.find("Página 1 de ");
  if (at == std::string::npos) return 1;
  return std::max<std::size_t>(1, std::strtoul(html.c_str() + at + std::string("Página 1 de ").size(), nullptr, 10));
}

int load_run(const fs::path& dir, std::optional<int> port_given, int clients, int requests) {
  std::vector<std::string> names;
  for (const fs::path& f : archive_files(dir)) names.push_back(f.stem().string());
  if (names.empty()) {
    std::cerr << "nenhum arquivo em " << dir << "\n";
    return 1;
  }
  std::unique_ptr<PanelServer> panel;
  int port = port_given.value_or(0);
  if (!port_given) {
    panel = std::make_unique<PanelServer>(dir);
    if (const auto problem = panel->listen(0)) {
      std::cerr << *problem << "\n";
      return 1;
    }
    panel->start();
    port = panel->port();
  }

  // Cold: the first index reads every archive.
  web::Client warm("127.0.0.1", port);
  warm.set_timeout(std::chrono::seconds(600));
  const auto t0 = Clock::now();
  auto first = warm.Get("/");
  const double cold_ms = ms_since(t0);
  if (!first || first->status != 200) {
    std::cerr << "o índice não respondeu\n";
    return 1;
  }
  const std::size_t pages = index_pages(first->body);
  std::printf("%zu arquivos em %s; primeiro índice (lê todos): %.0f ms, %zu bytes, %zu páginas\n", names.size(),
              dir.c_str(), cold_ms, first->body.size(), pages);
  std::printf("%d clientes × %d pedidos cada, ligações mantidas, %u núcleos\n", clients, requests,
              std::thread::hardware_concurrency());

  report("índice, páginas", load(port, clients, requests, [&](std::mt19937& random) {
           const auto page = std::uniform_int_distribution<std::size_t>(1, pages)(random);
           const int column = std::uniform_int_distribution<int>(-1, kIndexColumns - 1)(random);
           std::string path = "/?pagina=" + std::to_string(page);
           if (column >= 0) path += "&ordem=" + std::to_string(column) + (random() % 2 ? "&sentido=desc" : "");
           return path;
         }));
  report("página de um aluno", load(port, clients, requests, [&](std::mt19937& random) {
           return "/aluno/" +
                  url_encode(names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(random)]);
         }));
  if (panel) panel->stop();
  return 0;
}

// A connection that sends its request slowly and never finishes it.
struct SlowClient {
  int fd = -1;
  std::string pending;  // what it has still to send, a piece at a time
  bool open = false;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the panel has closed it: a read that finds its end (or an error).
bool closed_by_panel(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char sink[4096];
  return ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0;
}

int slow_run(int port, int count, bool by_byte, int requests, std::optional<int> hold_seconds) {
  std::vector<SlowClient> slow(static_cast<std::size_t>(count));
  int opened = 0;
  for (SlowClient& s : slow) {
    s.fd = connect_to(port);
    s.open = s.fd >= 0;
    opened += s.open ? 1 : 0;
  }
  std::printf("%d ligações lentas abertas de %d (%s)\n", opened, count,
              by_byte ? "um byte por segundo" : "uma linha de cabeçalho a cada 2 s");
  std::atomic<bool> end{false};
  const auto started = Clock::now();
  std::thread dripper([&] {
    const std::string line = "X-Lento: sim\r\n";
    std::string first = "GET / HTTP/1.1\r\nHost: localhost\r\n";
    for (int tick = 0; !end; ++tick) {
      const bool now = by_byte || tick % 2 == 0;
      for (SlowClient& s : slow) {
        if (!s.open || !now) continue;
        if (s.pending.empty()) s.pending = tick == 0 ? first : line;
        const std::size_t n = by_byte ? 1 : s.pending.size();
        if (::send(s.fd, s.pending.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) {
          s.open = false;
        } else {
          s.pending.erase(0, n);
        }
      }
      for (int slice = 0; slice < 10 && !end; ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  int status = 0;
  if (hold_seconds) {
    // Until the panel has closed every one of them.
    const auto limit = started + std::chrono::seconds(*hold_seconds);
    int still = opened;
    while (still > 0 && Clock::now() < limit) {
      still = 0;
      for (SlowClient& s : slow) {
        if (s.fd >= 0 && !closed_by_panel(s.fd)) ++still;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%d ainda abertas após %.0f ms\n", still, ms_since(started));
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int r = 0; r < requests; ++r) {
      web::Client client("127.0.0.1", port);
      client.set_timeout(std::chrono::seconds(30));
      const auto t0 = Clock::now();
      auto res = client.Get("/");
      const double ms = ms_since(t0);
      std::printf("pedido normal %d: %s em %.1f ms\n", r + 1,
                  res ? ("estado " + std::to_string(res->status)).c_str() : client.error().c_str(), ms);
      if (!res || res->status != 200) status = 1;
    }
  }
  end = true;
  dripper.join();
  for (SlowClient& s : slow) {
    if (s.fd >= 0) ::close(s.fd);
  }
  return status;
}

// N requests for the class report at once while one browser reads the index
// and a student's page, one request after another: how each report request
// ended and how long it took, and the latencies of the pages meanwhile.
int group_run(int port, int count) {
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  std::mutex printing;
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      web::Client client("127.0.0.1", port);
      client.set_timeout(std::chrono::seconds(600));
      const auto t0 = Clock::now();
      const auto res = client.Get("/grupo.pdf");
      const double ms = ms_since(t0);
      {
        std::lock_guard lock(printing);
        std::printf("grupo.pdf: %s, %zu bytes, %.0f ms\n",
                    res ? ("estado " + std::to_string(res->status)).c_str() : client.error().c_str(),
                    res ? res->body.size() : 0, ms);
      }
      ++done;
    });
  }
  Run pages;
  web::Client browser("127.0.0.1", port);
  browser.set_timeout(std::chrono::seconds(600));
  std::string student;
  if (const auto index = browser.Get("/"); index) {
    const auto at = index->body.find("href=\"/aluno/");
    if (at != std::string::npos) student = index->body.substr(at + 6, index->body.find('"', at + 6) - at - 6);
  }
  // At least 40 pages, so that --grupo 0 times them without the report.
  for (int r = 0; done < count || r < 40; ++r) {
    const auto t0 = Clock::now();
    const auto res = browser.Get(r % 2 == 0 || student.empty() ? "/" : student);
    pages.ms.push_back(ms_since(t0));
    if (!res || res->status != 200) ++pages.errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : threads) t.join();
  pages.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(pages.ms.begin(), pages.ms.end());
  std::printf("%d pedidos de grupo.pdf em %.1f s\n", count, pages.seconds);
  report("índice e aluno, entre", pages);
  return 0;
}

int usage() {
  std::cerr << "uso: panel_load DIR [--porta P] [--clientes C] [--pedidos R]\n"
               "     panel_load --porta P --lentos N [--ritmo linha|byte] [--pedidos R] [--segurar S]\n"
               "     panel_load --porta P --grupo N\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the scripts' own lines
  std::optional<fs::path> dir;
  std::optional<int> port, slow, hold, group;
  int clients = 50;
  std::optional<int> requests;
  bool by_byte = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--")) {
      dir = arg;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--porta") {
      port = std::atoi(value.c_str());
    } else if (arg == "--clientes") {
      clients = std::atoi(value.c_str());
    } else if (arg == "--pedidos") {
      requests = std::atoi(value.c_str());
    } else if (arg == "--lentos") {
      slow = std::atoi(value.c_str());
    } else if (arg == "--ritmo") {
      by_byte = value == "byte";
    } else if (arg == "--grupo") {
      group = std::atoi(value.c_str());
    } else if (arg == "--segurar") {
      hold = std::atoi(value.c_str());
    } else {
      return usage();
    }
  }
  if (group) return port ? group_run(*port, *group) : usage();
  if (slow) return port ? slow_run(*port, *slow, by_byte, requests.value_or(5), hold) : usage();
  return dir ? load_run(*dir, port, clients, requests.value_or(200)) : usage();
}
