// Load on the counsellor's panel: many browsers at once on a directory of a
// whole school.
//
//   panel_load [--arquivos N] [--clientes C] [--pedidos R] [--pasta DIR]
//   panel_load --gerar DIR [--arquivos N]
//
// Writes N generated archives (default 1000) into a fresh directory (or
// serves DIR as it is), starts the panel on a free port of 127.0.0.1, warms
// it (every page once), then has C clients (50) send R requests each (200)
// over kept-alive connections, first for the index, then for students'
// pages chosen at random. Prints the errors, the median, the 99th
// percentile and the longest latency of each run. With --gerar it only
// writes the archives into DIR (for trying the panel by hand).

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/state_file.h"
#include "counsellor/archive_report.h"
#include "counsellor/panel/panel_pages.h"
#include "counsellor/panel/panel_server.h"
#include "evaluation/scoring.h"
#include "launcher/catalogue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A test as a student could have left it: random answers, scored in
// Capacity mode by the scoring layer, as dalvo2 archives it.
std::string generated_archive(std::mt19937& random) {
  StateArrays a(kRecordsRead);
  build_catalogue(a);
  std::uniform_int_distribution<int> answer(0, 9), grade(0, 9), sex(1, 2), level(1, 3);
  for (int q = 1; q <= 180; ++q) a.rating[static_cast<std::size_t>(q)] = static_cast<float>(answer(random));
  a.rating[kSexSlot] = static_cast<float>(sex(random));
  a.rating[kSchoolLevelSlot] = static_cast<float>(level(random));
  a.rating[143] = a.rating[kSchoolLevelSlot];  // the school level is also question 143's answer
  a.rating[kRunStageSlot] = 3;
  a.rating[kStudyGradeSlot] = static_cast<float>(grade(random));
  const ScoringGates gates{a.rating[kStudyGradeSlot], sex_letter_of(a.rating[kSexSlot]), a.rating[kSchoolLevelSlot]};
  const auto scores = score_test(a.entry, a.rating, gates);
  std::copy(scores.begin(), scores.end(), a.score.begin());
  std::string bytes;
  for (int i = 1; i <= kRecordsRead; ++i) {
    const auto k = static_cast<std::size_t>(i);
    bytes += encode_record(a.rating[std::min(k, std::size_t{kRatingSlots})], a.entry[k], a.ranking[k], a.score[k]);
  }
  return bytes;
}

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
  int archives = 1000, clients = 50, requests = 200;
  fs::path dir, generate;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--arquivos") archives = std::atoi(argv[i + 1]);
    else if (flag == "--clientes") clients = std::atoi(argv[i + 1]);
    else if (flag == "--pedidos") requests = std::atoi(argv[i + 1]);
    else if (flag == "--pasta") dir = argv[i + 1];
    else if (flag == "--gerar") generate = argv[i + 1];
    else {
      std::cerr << "uso: panel_load [--arquivos N] [--clientes C] [--pedidos R] [--pasta DIR | --gerar DIR]\n";
      return 2;
    }
  }
  fs::path made;
  if (!generate.empty() || dir.empty()) {
    if (generate.empty()) {
      std::string templ = (fs::temp_directory_path() / "painel-carga.XXXXXX").string();
      if (!mkdtemp(templ.data())) return 1;
      dir = made = templ;
    } else {
      fs::create_directories(generate);
      dir = generate;
    }
    std::mt19937 random(2026);
    char name[32];
    for (int i = 1; i <= archives; ++i) {
      std::snprintf(name, sizeof name, "aluno%d.krk", i);
      std::ofstream(dir / name, std::ios::binary) << generated_archive(random);
    }
    if (!generate.empty()) return 0;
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
  if (!made.empty()) fs::remove_all(made);
  return 0;
}
