// painel [DIR]: the tests' pages in this computer's browser, until Ctrl+C.

#include <memory>

#include "command.h"
#include "panel/panel_server.h"
#include "school/school.h"
#include "school/text_match.h"

namespace voctest::counsellor {

using namespace base;
using namespace school;
using namespace panel;

namespace {

struct Options {
  std::string dir = ".";
  int port = kPanelDefaultPort;
  RosterChoice roster;
};

}  // namespace

Command add_painel(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("painel", "as páginas dos testes no navegador deste computador, até Ctrl+C");
  sub->add_option("DIR", o->dir, "diretório dos testes (padrão: o atual)");
  sub->add_option("--porta", o->port, "porta em 127.0.0.1 e ::1 (padrão: 8850; 0: uma livre, que o painel diz)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535).description(""));
  add_roster_options(sub, o->roster);
  add_year_option(sub, o->roster);
  return {sub, [o] {
            // A school kept as a directory per year: the pages of one year,
            // --ano's or the latest with a roster, unless DIR has its own.
            if (o->roster.file.empty()) {
              const auto year_dir = roster_directory(o->dir, o->roster.year);
              if (!year_dir) {
                error("nenhum diretório de " + o->roster.year + " com cadastro em " + o->dir);
                return kUsageError;
              }
              o->dir = year_dir->string();
            }
            // A class in no row is a wrong argument, said before the panel starts;
            // a roster that cannot be read is the panel's to say.
            if (!trimmed(o->roster.group).empty()) {
              std::string failure;
              if (const auto roster = load_roster(o->dir, o->roster.file, failure);
                  roster && !group_known_or_say_so(*roster, o->roster))
                return kUsageError;
            }
            PanelSettings settings;
            settings.roster_file = o->roster.file;
            settings.group = o->roster.group;
            return run_panel(o->dir, o->port, settings);
          }};
}

}  // namespace voctest::counsellor
