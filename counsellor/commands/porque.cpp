// porque NOME PROFISSAO: why a profession stands where it does in a test's
// list, or why it is missing.

#include <memory>

#include "command.h"
#include "reports/archive_report.h"
#include "school/text_match.h"

namespace voctest::counsellor {

using namespace reports;

namespace {

struct Options {
  std::string name;
  std::string profession;
  bool will = false;
};

int run_porque(const Options& o) {
  const std::optional<int> index = find_profession(o.profession);
  if (!index) {
    const std::vector<int> several = professions_matching(o.profession);
    std::string message = "profissão desconhecida: " + o.profession;
    if (several.size() > 1) {
      message = "\"" + o.profession + "\" serve a várias profissões, diga qual (índices";
      for (const int i : several) message += " " + std::to_string(i);
      message += ")";
    }
    error(message);
    return kUsageError;
  }
  const ArchiveReport r = read_archive_report(archive_path(o.name), {.will_mode = o.will});
  if (r.damage) {
    error(r.file_name + ": " + *r.damage);
    return kDamagedInput;
  }
  print_lines(explain_profession(r, *index));
  print_lines({study_grade_line(r.study_grade)});
  return kOk;
}

}  // namespace

Command add_porque(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("porque", "por que uma profissão está onde está, ou por que falta");
  sub->add_option("NOME", o->name, "o teste (com ou sem .krk)")->required();
  sub->add_option("PROFISSAO", o->profession, "índice do catálogo ou nome (sem exigir acentos nem maiúsculas)")
      ->required();
  sub->add_flag("--vontade", o->will, "recalcula as respostas no modo Vontade");
  return {sub, [o] { return run_porque(*o); }};
}

}  // namespace voctest::counsellor
