// alunos [DIR] [--turma T]: the roster gets a row for each archive it lacks
// (of class T when given), for the counsellor to fill in the names; what it
// has stays byte for byte.

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "command.h"
#include "counsellor/roster.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string dir = ".";
  RosterChoice roster;
};

int run_alunos(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  const auto files = archives_of({o.dir});
  if (!files) return kDamagedInput;
  const fs::path path = o.roster.file.empty() ? fs::path(o.dir) / kRosterFile : fs::path(o.roster.file);
  std::string existing;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      error("não foi possível ler " + path.string());
      return kDamagedInput;
    }
    existing = bytes.str();
  }
  const Roster roster = existing.empty() ? Roster{} : parse_roster(existing, path.filename().string());
  for (const std::string& p : roster.problems) error(p);
  if (!existing.empty() && roster.columns == 0) return kDamagedInput;  // no header to add rows under
  std::vector<std::string> missing;
  for (const fs::path& f : *files) {
    if (find_row(roster, f.filename().string())) continue;
    std::string name = f.filename().string();
    missing.push_back(name.substr(0, name.size() - 4));
  }
  if (missing.empty()) {
    std::cout << path.string() << " já tem todos os testes\n";
    return kOk;
  }
  if (!written_or_said(path, {roster_with_rows(existing, roster, missing, o.roster.group)})) return kDamagedInput;
  std::cout << missing.size() << (missing.size() == 1 ? " teste acrescentado a " : " testes acrescentados a ")
            << path.string() << "\n";
  return kOk;
}

}  // namespace

Command add_alunos(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "alunos",
      "acrescenta ao cadastro (alunos.csv) uma linha por teste que ele ainda não tem, para preencher os nomes");
  sub->add_option("DIR", o->dir, "diretório dos testes (padrão: o atual)");
  add_roster_options(sub, o->roster, false);
  sub->add_option("--turma", o->roster.group, "a turma das linhas acrescentadas")->type_name("TURMA");
  return {sub, [o] { return run_alunos(*o); }};
}
