// exporta [ALVO...]: the tests in CSV or JSON, for a spreadsheet or a script.

#include <iostream>
#include <memory>

#include "archive_run.h"
#include "command.h"
#include "counsellor/archive_report.h"
#include "counsellor/export.h"
#include "counsellor/xlsx_export.h"

namespace {

struct Options {
  std::string format = "csv";
  std::string output;
  std::vector<std::string> targets;
  RosterChoice roster;
};

// A workbook is a zip written by one thread: the tests are read on every
// core first, without what only explanations need.
int run_xlsx(const Options& o, const std::vector<std::filesystem::path>& files, const Roster& roster,
             unsigned threads) {
  if (o.output.empty() || o.output == "-") {
    error("xlsx precisa de -o ARQUIVO");
    return kUsageError;
  }
  std::vector<ArchiveReport> reports(files.size());
  const int status = for_each_archive(files.size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(files[k], {.keep_detail = false, .with_reasons = false});
    apply_roster(roster, r);
    r.reasons.clear();
    r.reasons.shrink_to_fit();
    if (r.damage) {
      std::string message = r.file_name + ": " + *r.damage;
      reports[k] = std::move(r);
      return message;
    }
    reports[k] = std::move(r);
    return std::nullopt;
  });
  if (const auto failure = write_xlsx(o.output, reports)) {
    error(*failure);
    return kDamagedInput;
  }
  return status;
}

int run_exporta(const Options& o, unsigned threads) {
  const auto all = archives_of(o.targets);
  if (!all) return kDamagedInput;
  const auto roster = roster_of(roster_dir_of(o.targets), o.roster);
  if (!roster) return kDamagedInput;
  if (!group_known_or_say_so(*roster, o.roster)) return kUsageError;
  const auto files = std::make_optional(in_group(*all, *roster, o.roster.group));
  // Each test is read and written out by the same core and then let go:
  // a school of thousands is never held in memory all at once.
  if (o.format == "xlsx") return run_xlsx(o, *files, *roster, threads);
  const bool json = o.format == "json";
  const CsvDialect dialect = o.format == "csv-pt" ? CsvDialect::portuguese : CsvDialect::standard;
  std::vector<std::string> parts(files->size());
  const int status = for_each_archive(files->size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false, .with_reasons = json});
    apply_roster(*roster, r);
    parts[k] = json ? json_object(r) : csv_rows(r, dialect);
    if (r.damage) return r.file_name + ": " + *r.damage;
    return std::nullopt;
  });
  std::vector<std::string> pieces;
  if (json) {
    pieces.push_back(json_array(parts));
  } else {
    pieces.reserve(parts.size() + 1);
    pieces.push_back(csv_header(dialect));
    for (std::string& p : parts) pieces.push_back(std::move(p));
  }
  if (o.output.empty() || o.output == "-") {
    for (const std::string& p : pieces) std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
    std::cout.flush();
    return std::cout ? status : kDamagedInput;
  }
  return written_or_said(o.output, pieces) ? status : kDamagedInput;
}

}  // namespace

Command add_exporta(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("exporta", "os testes em CSV, XLSX ou JSON, para planilha ou programa");
  sub->add_option("--formato", o->format,
                  "csv (padrão), csv-pt (planilha em português: BOM, \";\", vírgula decimal), xlsx (com -o) ou json")
      ->type_name("csv|csv-pt|xlsx|json")
      ->check(CLI::IsMember({"csv", "csv-pt", "xlsx", "json"}).description(""));
  sub->add_option("-o", o->output, "arquivo de saída (padrão: a saída padrão)");
  sub->add_option("ALVO", o->targets, "um diretório ou os nomes dos testes (padrão: o diretório atual)");
  add_roster_options(sub, o->roster);
  return {sub, [o, &threads] { return run_exporta(*o, threads); }};
}
