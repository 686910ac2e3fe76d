// pdf NOME... [-o DIR]: an A4 PDF per test, to print and file.

#include <memory>

#include "archive_run.h"
#include "command.h"
#include "reports/archive_report.h"
#include "reports/pdf_report.h"
#include "school/output_file.h"
#include "school/pseudonym.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<std::string> names;
  std::string dir = ".";
  RosterChoice roster;
};

int run_pdf(const Options& o, unsigned threads) {
  if (!output_directory_or_say_so(o.dir)) return kDamagedInput;
  std::vector<fs::path> files;
  for (const std::string& n : o.names) files.push_back(archive_path(n));
  const auto roster = roster_of(roster_dir_of(o.names), o.roster);
  if (!roster) return kDamagedInput;
  const fs::path class_dir = roster_dir_of(o.names);
  return for_each_archive(files.size(), threads, "gerando PDF", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(files[k], {.keep_detail = false});
    apply_roster(*roster, r);
    if (r.damage) return r.file_name + ": " + *r.damage;
    const fs::path file = fs::path(o.dir) / (r.name + ".pdf");
    const std::vector<std::string> pieces{pdf_report(r)};
    if (auto failure = write_output_file(file, pieces)) return failure;
    if (!logged_output(class_dir, file, sha256_hex(pieces), "pdf", {student_key_of(*roster, r.file_name)}))
      return "a saída não foi registrada";
    return std::nullopt;
  });
}

}  // namespace

Command add_pdf(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("pdf", "um PDF A4 por teste, para imprimir e arquivar");
  sub->add_option("NOME", o->names, "os testes")->required();
  sub->add_option("-o", o->dir, "diretório dos PDF, criado se não existe (padrão: o atual)");
  add_roster_options(sub, o->roster, false);
  return {sub, [o, &threads] { return run_pdf(*o, threads); }};
}

}  // namespace voctest::counsellor
