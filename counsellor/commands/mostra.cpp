// mostra NOME: the ranked list of one test, its assessment and the reasons
// of the five best; with --historico (or --id), every sitting of the
// student across the years and what changed.

#include <map>
#include <memory>

#include "command.h"
#include "network/database.h"
#include "network/norms.h"
#include "network/school_tests.h"
#include "reports/archive_report.h"
#include "reports/history.h"
#include "reports/text_report.h"
#include "school/school.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string name;
  bool all = false;
  bool will = false;
  bool history = false;
  std::string id;
  std::string network;
  RosterChoice roster;
};

// Where the student stands in the network for each of the first five:
// the norms of the same year, grade and sex, fetched as the school's role.
std::vector<std::string> network_lines(const std::string& url, const fs::path& archive, const Roster& roster,
                                       const ArchiveReport& r) {
  const int year = school_year_of(archive, roster).first;
  std::optional<std::string> grade;
  if (const RosterRow* row = find_row(roster, r.file_name)) grade = network::grade_and_birth(roster, *row).grade;
  auto connection = network::connect(url);
  const std::map<int, network::Norm> norms = network::network_norms(*connection, year, grade, r.sex);
  const std::string group = std::to_string(year) + (grade ? ", " + *grade : "") +
                            (r.sex == 2   ? ", meninas"
                             : r.sex == 1 ? ", meninos"
                                          : "");
  std::vector<std::string> out{"", "Na rede de escolas (" + group + "):"};
  for (std::size_t k = 0; k < r.ranked.size() && k < 5; ++k) {
    const RankedProfession& p = r.ranked[k];
    const auto norm = norms.find(p.index);
    out.push_back("  " + p.name + ": " +
                  (norm == norms.end() ? "sem norma (menos de 200 alunos da rede com ela na lista)"
                                       : network::norm_position(p.score, norm->second) + " (" +
                                             std::to_string(norm->second.tests) + " alunos)"));
  }
  return out;
}

// Who the history is of, as the counsellor knows them: the newest roster
// name, and the school number when there is one.
std::string who_of(const School& school, const std::string& student, const std::vector<HistorySitting>& sittings) {
  std::string name;
  for (const SchoolRow& r : rows_of(school, student)) {
    if (!r.row->name().empty()) name = std::string(r.row->name());
  }
  if (name.empty()) name = sittings.empty() ? student.substr(student.find(':') + 1) : sittings.back().report.name;
  if (student.rfind("id:", 0) == 0) name += " (id " + student.substr(3) + ")";
  return name;
}

int run_history(const Options& o) {
  const fs::path dir =
      o.id.empty() && archive_path(o.name).has_parent_path() ? archive_path(o.name).parent_path() : fs::path(".");
  std::string failure;
  const auto school = read_school(dir, failure);
  if (!school) {
    error(failure);
    return kDamagedInput;
  }
  for (const std::string& p : school->problems) error(p);
  const auto student = o.id.empty() ? student_named(*school, o.name) : student_with_id(*school, o.id);
  if (!student) {
    error(o.id.empty() ? "nenhum teste nem linha do cadastro se chama " + o.name + " em " + school->top.string()
                       : "nenhuma linha do cadastro tem o id " + o.id + " em " + school->top.string());
    return kDamagedInput;
  }
  std::vector<HistorySitting> sittings;
  for (const SchoolSitting* s : sittings_of(*school, *student)) {
    ArchiveReport r = read_archive_report(s->archive, {.will_mode = o.will, .keep_detail = false});
    apply_roster(school->directories[s->directory].roster, r);
    sittings.push_back({s->year.text(), std::move(r)});
  }
  print_lines(history_lines(who_of(*school, *student, sittings), sittings));
  for (const HistorySitting& s : sittings) {
    if (s.report.damage) return kDamagedInput;
  }
  return kOk;
}

int run_mostra(const Options& o) {
  if (o.history || !o.id.empty()) return run_history(o);
  if (o.name.empty()) {
    error("falta o NOME do teste (ou --id ID com --historico)");
    return kUsageError;
  }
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
  if (!o.network.empty()) {
    try {
      print_lines(network_lines(o.network, path, *roster, r));
    } catch (const std::exception& e) {
      error(std::string("as normas da rede não puderam ser lidas: ") + e.what());
      return kDamagedInput;
    }
  }
  return kOk;
}

}  // namespace

Command add_mostra(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      app.add_subcommand("mostra", "a lista de profissões de um teste, a avaliação e as razões das cinco primeiras");
  auto* name = sub->add_option("NOME", o->name, "o teste (com ou sem .krk)");
  sub->add_flag("--todas", o->all, "todas as classificadas, não só as vinte primeiras");
  sub->add_flag("--vontade", o->will, "recalcula as respostas no modo Vontade");
  sub->add_option("--rede", o->network, "diz onde o aluno está na rede de escolas (endereço do banco da rede)")
      ->type_name("URL");
  sub->add_flag("--historico", o->history,
                "todos os testes do aluno, de todos os anos, do mais antigo ao mais novo, e o que mudou");
  auto* id = sub->add_option("--id", o->id, "o aluno pelo número da escola (coluna id do cadastro): o seu histórico")
                 ->type_name("ID");
  id->excludes(name);
  add_roster_options(sub, o->roster, false);
  return {sub, [o] { return run_mostra(*o); }};
}

}  // namespace voctest::counsellor
