// mostra NOME: the ranked list of one test, its assessment and the reasons
// of the five best.

#include <memory>

#include "command.h"
#include "counsellor/archive_report.h"
#include "counsellor/text_report.h"

namespace {

struct Options {
  std::string name;
  bool all = false;
  bool will = false;
  RosterChoice roster;
};

int run_mostra(const Options& o) {
  const auto path = archive_path(o.name);
  const auto roster = roster_of(path.has_parent_path() ? path.parent_path() : ".", o.roster);
  if (!roster) return kDamagedInput;
  ArchiveReport r = read_archive_report(path, {.will_mode = o.will, .keep_detail = false});
  apply_roster(*roster, r);
  if (r.damage) {
    error(r.file_name + ": " + *r.damage);
    return kDamagedInput;
  }
  print_lines(show_lines(r, o.all));
  return kOk;
}

}  // namespace

Command add_mostra(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("mostra", "a lista de profissões de um teste, a avaliação e as razões das cinco primeiras");
  sub->add_option("NOME", o->name, "o teste (com ou sem .krk)")->required();
  sub->add_flag("--todas", o->all, "todas as classificadas, não só as vinte primeiras");
  sub->add_flag("--vontade", o->will, "recalcula as respostas no modo Vontade");
  add_roster_options(sub, o->roster, false);
  return {sub, [o] { return run_mostra(*o); }};
}
