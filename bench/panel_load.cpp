// Load on the counsellor's panel: many browsers at once on a directory of a
// whole school.
//
//   panel_load DIR [--clientes C] [--pedidos R]
//
// Starts the panel on DIR at a free port of 127.0.0.1, warms it (the index
// and every student's page once), then has C clients (50) send R requests
// each (200) over kept-alive connections, first for the index, then for
// students' pages chosen at random. Prints the errors, the median, the 99th
// percentile and the longest latency of each run. bench/measure_panel.sh
// fills a directory with make_archives first.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "counsellor/archive_report.h"
#include "counsellor/panel/panel_pages.h"
#include "counsellor/panel/panel_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(30);
      auto& ms = per_client[static_cast<std::size_t>(c)];
      for (int r = 0; r < requests; ++r) {
        const std::string p = path(random);
        const auto t0 = Clock::now();
        auto res = client.Get(p);
        const auto t1 = Clock::now();
        if (!res || res->status != 200 || res->body.empty()) ++errors;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: panel_load DIR [--clientes C] [--pedidos R]\n";
    return 2;
  }
  const fs::path dir = argv[1];
  int clients = 50, requests = 200;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--clientes") {
      clients = std::atoi(argv[i + 1]);
    } else if (flag == "--pedidos") {
      requests = std::atoi(argv[i + 1]);
    } else {
      std::cerr << "uso: panel_load DIR [--clientes C] [--pedidos R]\n";
      return 2;
    }
  }

  std::vector<std::string> names;
  for (const fs::path& f : archive_files(dir)) names.push_back(f.stem().string());
  PanelServer panel(dir);
  if (const auto problem = panel.listen(0)) {
    std::cerr << *problem << "\n";
    return 1;
  }
  panel.start();
  const int port = panel.port();

  // Cold: the first index reads every archive.
  httplib::Client warm("127.0.0.1", port);
  warm.set_read_timeout(120);
  auto t0 = Clock::now();
  auto first = warm.Get("/");
  const double cold_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!first || first->status != 200) {
    std::cerr << "o índice não respondeu\n";
    return 1;
  }
  for (const std::string& n : names) warm.Get("/aluno/" + url_encode(n));
  std::printf("%zu arquivos em %s; índice de %zu bytes; primeiro índice (lê todos): %.0f ms\n", names.size(),
              dir.c_str(), first->body.size(), cold_ms);
  std::printf("%d clientes × %d pedidos cada, ligações mantidas, %u núcleos\n", clients, requests,
              std::thread::hardware_concurrency());

  report("índice /", load(port, clients, requests, [](std::mt19937&) { return std::string("/"); }));
  report("página de um aluno", load(port, clients, requests, [&](std::mt19937& random) {
           return "/aluno/" + url_encode(names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(random)]);
         }));
  panel.stop();
  return 0;
}
