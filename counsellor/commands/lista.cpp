// lista [DIR]: one line per archived test in the directory.

#include <iostream>
#include <memory>

#include "counsellor/archive_report.h"
#include "counsellor/commands/archive_run.h"
#include "counsellor/commands/command.h"
#include "counsellor/text_report.h"

namespace {

int run_lista(const std::string& dir, unsigned threads) {
  if (!is_directory_or_say_so(dir)) return kDamagedInput;
  const auto files = archives_of({dir});
  if (!files) return kDamagedInput;
  if (files->empty()) {
    // Said, so that an empty list is not taken for a tool that did nothing.
    error("nenhum teste arquivado (.krk) em " + dir);
    return kOk;
  }
  std::vector<std::string> lines(files->size());
  // A damaged file is a line of the list, not a message.
  const int status = for_each_archive(files->size(), threads, "lendo", [&](std::size_t k) -> ArchiveOutcome {
    const ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false});
    lines[k] = list_line(r);
    return r.damage ? ArchiveOutcome("") : std::nullopt;
  });
  print_lines(lines);
  return status;
}

}  // namespace

Command add_lista(CLI::App& app, const unsigned& threads) {
  auto dir = std::make_shared<std::string>(".");
  CLI::App* sub = app.add_subcommand("lista", "uma linha por teste arquivado no diretório (o atual, sem DIR)");
  sub->add_option("DIR", *dir, "diretório dos testes");
  return {sub, [dir, &threads] { return run_lista(*dir, threads); }};
}
