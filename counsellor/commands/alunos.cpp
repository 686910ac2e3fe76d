// alunos [DIR] [--turma T]: the roster gets a row for each archive it lacks
// (of class T when given), for the counsellor to fill in the names; what it
// has stays byte for byte.

#include <iostream>
#include <memory>

#include "command.h"
#include "school/pseudonym.h"
#include "school/roster.h"

namespace voctest::counsellor {

using namespace school;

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
  const fs::path path = roster_path(o.dir, o.roster.file);
  // Held from the read to the write, so that two runs at once add both their rows.
  std::string failure;
  const std::optional<RosterLock> lock = RosterLock::acquire(path, failure);
  if (!lock) {
    error(failure);
    return kDamagedInput;
  }
  std::optional<RosterBytes> existing = read_roster_bytes(path, failure);
  if (!existing) {
    error(failure);
    return kDamagedInput;
  }
  const Roster roster = existing->bytes.empty() ? Roster{} : parse_roster(existing->bytes, path.filename().string());
  for (const std::string& n : roster.notices) error(n);
  if (!roster.clean()) {
    // Rows added under a line that was not read would be added again, or
    // swallowed by an open quote: the counsellor mends the file first.
    for (const std::string& p : roster.problems) error(p);
    error("nada foi acrescentado a " + path.string() + ": corrija antes as linhas acima");
    return kDamagedInput;
  }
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
  const char* encoding = roster.cp1252 ? "Windows-1252" : "UTF-8";
  // A row of a plain name tells whether the file can hold the class.
  if (roster_with_rows(existing->bytes, roster, {"a"}, o.roster.group).added.empty()) {
    error("a turma " + o.roster.group + " não pode ser escrita em " + encoding + " no cadastro " + path.string());
    return kDamagedInput;
  }
  const RosterAddition addition = roster_with_rows(existing->bytes, roster, missing, o.roster.group);
  for (const std::string& name : addition.refused)
    error("o teste " + name + " não foi acrescentado: o nome não pode ser escrito em " + encoding + " no cadastro");
  if (addition.added.empty()) return kDamagedInput;
  if (!written_or_said(path, {addition.bytes})) return kDamagedInput;
  std::vector<std::string> students;
  for (const RosterRow& row : parse_roster(addition.bytes).rows) students.push_back(student_key(row));
  if (!logged_output(o.dir, path, sha256_hex(addition.bytes), "alunos", students)) return kDamagedInput;
  const std::size_t added = addition.added.size();
  std::cout << added << (added == 1 ? " teste acrescentado a " : " testes acrescentados a ") << path.string() << "\n";
  return addition.refused.empty() ? kOk : kDamagedInput;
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

}  // namespace voctest::counsellor
