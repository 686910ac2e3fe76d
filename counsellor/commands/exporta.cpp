// exporta [ALVO...]: the tests in CSV or JSON, for a spreadsheet or a script.

#include <iostream>
#include <memory>

#include "counsellor/archive_report.h"
#include "counsellor/commands/archive_run.h"
#include "counsellor/commands/command.h"
#include "counsellor/export.h"
#include "counsellor/output_file.h"

namespace {

struct Options {
  std::string format = "csv";
  std::string output;
  std::vector<std::string> targets;
};

int run_exporta(const Options& o, unsigned threads) {
  const auto files = archives_of(o.targets);
  if (!files) return kDamagedInput;
  // Each test is read and written out by the same core and then let go:
  // a school of thousands is never held in memory all at once.
  const bool json = o.format == "json";
  std::vector<std::string> parts(files->size());
  const int status = for_each_archive(files->size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    const ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false});
    parts[k] = json ? json_object(r) : csv_rows(r);
    if (r.damage) return r.file_name + ": " + *r.damage;
    return std::nullopt;
  });
  std::vector<std::string> pieces;
  if (json) {
    pieces.push_back(json_array(parts));
  } else {
    pieces.reserve(parts.size() + 1);
    pieces.push_back(csv_header());
    for (std::string& p : parts) pieces.push_back(std::move(p));
  }
  if (o.output.empty() || o.output == "-") {
    for (const std::string& p : pieces) std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
    std::cout.flush();
    return std::cout ? status : kDamagedInput;
  }
  if (const auto failure = write_output_file(o.output, pieces)) {
    error(*failure);
    return kDamagedInput;
  }
  return status;
}

}  // namespace

Command add_exporta(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("exporta", "os testes em CSV ou JSON, para planilha ou programa");
  sub->add_option("--formato", o->format, "csv (padrão) ou json")
      ->type_name("csv|json")
      ->check(CLI::IsMember({"csv", "json"}).description(""));
  sub->add_option("-o", o->output, "arquivo de saída (padrão: a saída padrão)");
  sub->add_option("ALVO", o->targets, "um diretório ou os nomes dos testes (padrão: o diretório atual)");
  return {sub, [o, &threads] { return run_exporta(*o, threads); }};
}
