#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reports/archive_report.h"
#include "reports/export.h"
#include "reports/pdf_report.h"

using namespace voctest::school;
using namespace voctest::reports;

namespace {

// One archive as make_archives writes it, in a directory of its own.
struct Archive {
  std::filesystem::path dir;
  std::filesystem::path file;
  Archive() {
    char name[] = "/tmp/counsellor-bench-XXXXXX";
    dir = ::mkdtemp(name);
    const std::string command = std::string(VOCTEST_BIN_DIR) + "/make_archives 1 '" + dir.string() + "' 7";
    if (std::system(command.c_str()) != 0) std::abort();
    file = dir / "aluno1.krk";
  }
  ~Archive() { std::filesystem::remove_all(dir); }
};

const Archive& archive() {
  static const Archive a;
  return a;
}

// What exporta does for each file: read, check, rescore in both modes, rank, reasons.
void BM_ReadArchiveReport(benchmark::State& st) {
  for (auto _ : st) {
    ArchiveReport r = read_archive_report(archive().file, {.keep_detail = false});
    benchmark::DoNotOptimize(r.ranked.data());
  }
}
BENCHMARK(BM_ReadArchiveReport)->Unit(benchmark::kMicrosecond);

void BM_CsvOfOneReport(benchmark::State& st) {
  const std::vector<ArchiveReport> reports{read_archive_report(archive().file)};
  for (auto _ : st) {
    std::string csv = csv_export(reports);
    benchmark::DoNotOptimize(csv.data());
  }
}
BENCHMARK(BM_CsvOfOneReport)->Unit(benchmark::kMicrosecond);

// One test's object of `exporta --formato json`, its reasons included.
void BM_JsonOfOneReport(benchmark::State& st) {
  const ArchiveReport r = read_archive_report(archive().file, {.keep_detail = false});
  for (auto _ : st) {
    std::string json = json_object(r);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_JsonOfOneReport)->Unit(benchmark::kMicrosecond);

void BM_PdfReport(benchmark::State& st) {
  const ArchiveReport r = read_archive_report(archive().file);
  for (auto _ : st) {
    std::string pdf = pdf_report(r);
    benchmark::DoNotOptimize(pdf.data());
  }
}
BENCHMARK(BM_PdfReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
