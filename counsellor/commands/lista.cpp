// lista [DIR]: one line per archived test in the directory.

#include <iostream>
#include <memory>

#include "archive_run.h"
#include "command.h"
#include "reports/archive_report.h"
#include "reports/text_report.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace {

int run_lista(const std::string& dir, const RosterChoice& choice, unsigned threads) {
  if (!is_directory_or_say_so(dir)) return kDamagedInput;
  const auto tests = class_tests({dir}, choice);
  if (!tests) return kDamagedInput;
  if (!group_known_or_say_so(*tests, choice)) return kUsageError;
  if (tests->files.empty() && !tests->has_rows()) {
    // Said, so that an empty list is not taken for a tool that did nothing.
    error("nenhum teste arquivado (.krk) em " + dir);
    return kOk;
  }
  const bool with_roster = tests->has_rows();
  const std::vector<std::size_t> chosen = chosen_tests(*tests, choice);
  std::vector<std::string> lines(chosen.size());
  // A damaged file is a line of the list, not a message.
  const int status = for_each_archive(chosen.size(), threads, "lendo", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(tests->files[chosen[k]], {.keep_detail = false, .with_reasons = false});
    apply_roster(tests->roster_of(chosen[k]), r);
    lines[k] = list_line(r, with_roster);
    return r.damage ? ArchiveOutcome("") : std::nullopt;
  });
  print_lines(lines);
  // The roster's students whose test is not in the directory, a line at a
  // time: a school's roster may hold far more of them than tests.
  for (const RosterRow* row : rows_without_test(*tests, choice)) print_line(roster_only_line(*row));
  return status;
}

}  // namespace

Command add_lista(CLI::App& app, const unsigned& threads) {
  auto dir = std::make_shared<std::string>(".");
  auto choice = std::make_shared<RosterChoice>();
  CLI::App* sub = app.add_subcommand("lista", "uma linha por teste arquivado no diretório (o atual, sem DIR)");
  sub->add_option("DIR", *dir, "diretório dos testes");
  add_roster_options(sub, *choice);
  add_year_option(sub, *choice);
  return {sub, [dir, choice, &threads] { return run_lista(*dir, *choice, threads); }};
}

}  // namespace voctest::counsellor
