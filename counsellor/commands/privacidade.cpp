// privacidade inventario | titular | apaga | retencao: what the school holds
// about its students, a family's requests to see and to erase, and the
// retention.

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include "command.h"
#include "reports/privacy.h"
#include "reports/visible_text.h"
#include "school/output_file.h"
#include "school/school.h"
#include "school/settings.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Who {
  std::string name;
  std::string id;
};

struct Options {
  std::string dir = ".";
  std::string format = "texto";
  Who who;
  std::string output = ".";
  bool yes = false;
  int before = 0;
  bool erase = false;
  std::optional<std::string> school;
  std::optional<std::string> counsellor;
  std::optional<int> retention;
  bool no_retention = false;
};

int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::optional<School> school_or_say_so(const fs::path& dir) {
  std::string failure;
  auto school = read_school(dir, failure);
  if (!school) {
    error(failure);
    return std::nullopt;
  }
  for (const std::string& p : school->problems) error(p);
  return school;
}

// The school and the student a NOME (with its path) or --id names.
struct Subject {
  School school;
  std::string student;
};
std::optional<Subject> subject_or_say_so(const Who& who) {
  const fs::path path = archive_path(who.name);
  const fs::path dir = who.id.empty() && path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto school = school_or_say_so(dir);
  if (!school) return std::nullopt;
  const auto student = who.id.empty() ? student_named(*school, who.name) : student_with_id(*school, who.id);
  if (!student) {
    error(who.id.empty() ? "nenhum teste nem linha do cadastro se chama " + who.name + " em " + school->top.string()
                         : "nenhuma linha do cadastro tem o id " + who.id + " em " + school->top.string());
    return std::nullopt;
  }
  return Subject{std::move(*school), *student};
}

std::optional<PseudonymKey> key_or_say_so(const fs::path& top) {
  try {
    return PseudonymKey::of_class(top);
  } catch (const std::exception& e) {
    error(std::string("não foi possível ter a chave da turma: ") + e.what());
    return std::nullopt;
  }
}

void add_who(CLI::App* sub, Who& who) {
  auto* name = sub->add_option("NOME", who.name, "o aluno por um dos seus testes (com ou sem .krk), de qualquer ano");
  sub->add_option("--id", who.id, "o aluno pelo número da escola (coluna id do cadastro)")
      ->type_name("ID")
      ->excludes(name);
}

bool named(const Who& who) {
  if (!who.name.empty() || !who.id.empty()) return true;
  error("falta o aluno: NOME ou --id ID");
  return false;
}

int run_inventario(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  const auto school = school_or_say_so(o.dir);
  if (!school) return kDamagedInput;
  std::string failure;
  const auto settings = read_settings(school->top, failure);
  if (!settings) error(failure);
  const std::optional<int> retention = settings ? settings->retention_years : std::nullopt;
  if (o.format == "json") {
    std::cout << inventory_json(*school, retention, this_year());
  } else {
    print_lines(inventory_lines(*school, retention, this_year()));
  }
  return settings ? kOk : kDamagedInput;
}

int run_titular(const Options& o) {
  if (!named(o.who)) return kUsageError;
  const auto subject = subject_or_say_so(o.who);
  if (!subject) return kDamagedInput;
  const auto key = key_or_say_so(subject->school.top);
  if (!key) return kDamagedInput;
  if (!output_directory_or_say_so(o.output)) return kDamagedInput;
  StudentHoldings holdings;
  try {
    holdings = holdings_of(subject->school, subject->student, *key);
  } catch (const std::exception& e) {
    error(e.what());
    return kDamagedInput;
  }
  // Named by the pseudonym, so that a file name in a shared folder says
  // nothing of whom it is about.
  const fs::path json_file = fs::path(o.output) / ("titular-" + holdings.pseudonym + ".json");
  const fs::path pdf_file = fs::path(o.output) / ("titular-" + holdings.pseudonym + ".pdf");
  const std::string json = subject_access_json(subject->school, holdings);
  std::string pdf;
  try {
    pdf = subject_access_pdf(subject_access_lines(subject->school, holdings));
  } catch (const std::exception& e) {
    error(std::string("não foi possível gerar o PDF: ") + e.what());
    return kDamagedInput;
  }
  if (!written_or_said(json_file, {json})) return kDamagedInput;
  if (!logged_output(subject->school.top, json_file, sha256_hex(json), "privacidade titular", {subject->student}))
    return kDamagedInput;
  if (!written_or_said(pdf_file, {pdf})) return kDamagedInput;
  if (!logged_output(subject->school.top, pdf_file, sha256_hex(pdf), "privacidade titular", {subject->student}))
    return kDamagedInput;
  std::cout << json_file.string() << "\n" << pdf_file.string() << "\n";
  return kOk;
}

std::vector<std::string> erasure_plan_lines(const StudentHoldings& h) {
  std::vector<std::string> out;
  for (const SchoolSitting* s : h.sittings) out.push_back("  teste " + s->archive.string());
  for (const fs::path& p : h.lab_archives) out.push_back("  teste coletado pelo laboratório " + p.string());
  for (const SchoolRow& r : h.rows)
    out.push_back("  linha " + std::to_string(r.row->line()) + " do cadastro " + std::string(r.row->archive()));
  if (!h.coded.empty()) out.push_back("  " + std::to_string(h.coded.size()) + " código(s) do laboratório");
  if (!h.lab_sittings.empty())
    out.push_back("  " + std::to_string(h.lab_sittings.size()) + " sessão(ões) no registro do laboratório");
  for (const fs::path& d : h.session_dirs) out.push_back("  pasta de sessão " + d.string());
  for (const fs::path& f : h.kept_tests) out.push_back("  teste guardado para continuar " + f.string());
  return out;
}

bool confirmed(bool yes, const std::string& question) {
  if (yes) return true;
  std::cout << question << " [s/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "s" || answer == "S" || answer == "sim" || answer == "Sim" || answer == "SIM";
}

void say_outputs_left(const std::vector<LeftOutput>& left) {
  if (left.empty()) {
    std::cout << "Nenhuma saída anterior com o aluno continua no lugar.\n";
    return;
  }
  std::cout << "Estas saídas feitas antes ainda têm dados do aluno; apague-as (a ferramenta não apaga o que não criou "
               "agora):\n";
  for (const LeftOutput& l : left) {
    std::cout << "  " << visible_text(l.entry.path) << "  (" << l.entry.subcommand << ", " << l.entry.time
              << (l.unchanged ? "" : "; mudou desde então") << ")\n";
    if (l.network)
      std::cout << "    a rede de escolas guarda os testes enviados: apague-os com tarvelin-relatorio envia --apaga "
                   "ALUNO (pelo id inep:/ra: ou pelo nome do teste)\n";
  }
}

// Erases one student; false when it failed (said).
bool erase_one(const School& school, const StudentHoldings& h, const PseudonymKey& key, const std::string& reason) {
  try {
    const ErasureSummary s = erase_student(school, h, key, reason);
    std::cout << "Apagado: " << s.archives << " teste(s), " << s.roster_rows << " linha(s) do cadastro, " << s.codes
              << " código(s), " << s.lab_sittings << " sessão(ões) registrada(s), " << s.session_dirs
              << " pasta(s) de sessão, " << s.kept_tests << " teste(s) guardado(s).\n";
    return true;
  } catch (const std::system_error& e) {
    error("a exclusão não terminou: " + std::string(e.what()) + ": " + std::strerror(e.code().value()) +
          " (será concluída na próxima execução)");
  } catch (const std::exception& e) {
    error(std::string("a exclusão não terminou: ") + e.what());
  }
  return false;
}

int run_apaga(const Options& o) {
  if (!named(o.who)) return kUsageError;
  const auto subject = subject_or_say_so(o.who);
  if (!subject) return kDamagedInput;
  const auto key = key_or_say_so(subject->school.top);
  if (!key) return kDamagedInput;
  StudentHoldings h;
  try {
    h = holdings_of(subject->school, subject->student, *key);
  } catch (const std::exception& e) {
    error(e.what());
    return kDamagedInput;
  }
  std::cout << "Será apagado, sem volta:\n";
  print_lines(erasure_plan_lines(h));
  if (!confirmed(o.yes, "Apagar tudo isto?")) {
    std::cout << "Nada foi apagado.\n";
    return kOk;
  }
  if (!erase_one(subject->school, h, *key, "pedido")) return kDamagedInput;
  say_outputs_left(outputs_still_holding(h));
  return kOk;
}

int run_retencao(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  const auto school = school_or_say_so(o.dir);
  if (!school) return kDamagedInput;
  int before = o.before;
  if (before == 0) {
    std::string failure;
    const auto settings = read_settings(school->top, failure);
    if (!settings) {
      error(failure);
      return kDamagedInput;
    }
    if (!settings->retention_years) {
      error("falta --antes-de ANO (ou \"retencao_anos\" nas configurações da turma)");
      return kUsageError;
    }
    before = retention_cutoff(this_year(), *settings->retention_years);
  }
  const PastRetention past = past_retention(*school, before);
  std::cout << past.students.size() << " aluno(s), " << past.tests << " teste(s), com o último teste antes de "
            << before << "\n";
  std::vector<const SchoolSitting*> last;
  for (const std::string& student : past.students) {
    const auto sittings = sittings_of(*school, student);
    if (sittings.empty()) {
      // Only in a roster: named by its row, which always has an archive name.
      const auto rows = rows_of(*school, student);
      if (rows.empty()) {
        // Nothing but a test kept to resume, its row gone from the roster.
        std::cout << "  " << visible_text(student.substr(student.find(':') + 1)) << "  só um teste guardado\n";
        continue;
      }
      const RosterRow& row = *rows.back().row;
      const std::string who = row.name().empty() ? std::string(row.archive()) : std::string(row.name());
      std::cout << "  " << visible_text(who) << "  sem teste, no cadastro\n";
      continue;
    }
    const SchoolSitting* s = sittings.back();
    std::string who = s->row && !s->row->name().empty() ? std::string(s->row->name()) : s->archive.stem().string();
    std::cout << "  " << visible_text(who) << "  último teste " << visible_text(s->archive.filename().string()) << " ("
              << s->year.text() << ")\n";
  }
  if (!o.erase || past.students.empty()) return kOk;
  if (!confirmed(o.yes, "Apagar estes alunos de todos os anos?")) {
    std::cout << "Nada foi apagado.\n";
    return kOk;
  }
  const auto key = key_or_say_so(school->top);
  if (!key) return kDamagedInput;
  std::vector<LeftOutput> left;
  for (const std::string& student : past.students) {
    // Read again: each erasure rewrites rosters the next one reads.
    const auto fresh = school_or_say_so(o.dir);
    if (!fresh) return kDamagedInput;
    StudentHoldings h;
    try {
      h = holdings_of(*fresh, student, *key);
    } catch (const std::exception& e) {
      error(e.what());
      return kDamagedInput;
    }
    if (!erase_one(*fresh, h, *key, "retencao")) return kDamagedInput;
    for (LeftOutput& l : outputs_still_holding(h)) left.push_back(std::move(l));
  }
  say_outputs_left(left);
  return kOk;
}

// Shows the settings, changed first by what was given.
int run_configura(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  std::string failure;
  auto settings = read_settings(o.dir, failure);
  if (!settings) {
    error(failure);
    return kDamagedInput;
  }
  if (o.school || o.counsellor || o.retention || o.no_retention) {
    if (o.school) settings->school = *o.school;
    if (o.counsellor) settings->counsellor = *o.counsellor;
    if (o.retention) settings->retention_years = o.retention;
    if (o.no_retention) settings->retention_years.reset();
    try {
      write_settings(o.dir, *settings);
    } catch (const std::system_error& e) {
      error("não foi possível gravar as configurações: " + std::string(e.what()) + ": " +
            std::strerror(e.code().value()));
      return kDamagedInput;
    } catch (const std::exception& e) {
      error(e.what());
      return kDamagedInput;
    }
  }
  std::cout << "escola: " << visible_text(settings->school.empty() ? "(não definida)" : settings->school)
            << "\nconselheiro: " << visible_text(settings->counsellor.empty() ? "(não definido)" : settings->counsellor)
            << "\nretencao_anos: "
            << (settings->retention_years ? std::to_string(*settings->retention_years) : "(não definida)") << "\n";
  return kOk;
}

}  // namespace

Command add_privacidade(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "privacidade", "o que a escola guarda dos alunos, os pedidos das famílias (acesso, exclusão) e a retenção");
  sub->require_subcommand(1);
  auto* inventory = sub->add_subcommand("inventario", "cada dado pessoal guardado, onde, desde quando, e as saídas");
  inventory->add_option("DIR", o->dir, "diretório da escola ou de um ano (padrão: o atual)");
  inventory->add_option("--formato", o->format, "texto (padrão) ou json")
      ->type_name("texto|json")
      ->check(CLI::IsMember({"texto", "json"}).description(""));
  auto* subject = sub->add_subcommand("titular", "tudo o que a escola guarda de um aluno, em JSON e PDF");
  add_who(subject, o->who);
  subject->add_option("-o", o->output, "diretório dos dois arquivos, criado se não existe (padrão: o atual)")
      ->type_name("DIR");
  auto* erase = sub->add_subcommand("apaga", "apaga o aluno de todos os anos, do cadastro e do laboratório");
  add_who(erase, o->who);
  erase->add_flag("--sim", o->yes, "não pergunta antes de apagar");
  auto* retention = sub->add_subcommand("retencao", "os alunos cujo último teste é anterior a um ano; apaga-os");
  retention->add_option("DIR", o->dir, "diretório da escola ou de um ano (padrão: o atual)");
  retention->add_option("--antes-de", o->before, "o ano (padrão: o de hoje menos \"retencao_anos\" das configurações)")
      ->type_name("ANO")
      ->check(CLI::Range(1900, 9999).description(""));
  retention->add_flag("--apagar", o->erase, "apaga os alunos listados, como privacidade apaga");
  retention->add_flag("--sim", o->yes, "não pergunta antes de apagar");
  auto* settings =
      sub->add_subcommand("configura", "mostra ou muda as configurações da turma (.tarvelin/configuracao.json)");
  settings->add_option("DIR", o->dir, "diretório da escola ou de um ano (padrão: o atual)");
  settings->add_option("--escola", o->school, "o nome da escola, no alto da carta à família")->type_name("TEXTO");
  settings->add_option("--conselheiro", o->counsellor, "o nome e o contato do orientador, para a carta à família")
      ->type_name("TEXTO");
  auto* years = settings->add_option("--retencao-anos", o->retention, "por quantos anos escolares guardar os testes")
                    ->type_name("N")
                    ->check(CLI::Range(kMinRetentionYears, kMaxRetentionYears).description(""));
  settings->add_flag("--sem-retencao", o->no_retention, "tira a retenção das configurações")->excludes(years);
  for (CLI::App* s : {inventory, subject, erase, retention, settings})
    s->set_help_flag("-h,--help", "mostra esta ajuda e termina");
  return {sub, [o, inventory, subject, erase, retention, settings] {
            if (*settings) return run_configura(*o);
            if (*inventory) return run_inventario(*o);
            if (*subject) return run_titular(*o);
            if (*erase) return run_apaga(*o);
            if (*retention) return run_retencao(*o);
            return kUsageError;
          }};
}

}  // namespace voctest::counsellor
