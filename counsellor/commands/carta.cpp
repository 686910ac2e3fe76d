// carta NOME [-o ARQUIVO] [--conselheiro TEXTO]: a one-page letter about a
// test for the student and the family.
#include <memory>

#include "command.h"
#include "reports/archive_report.h"
#include "reports/letter.h"
#include "school/pseudonym.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string name;
  std::string file;
  std::string counsellor;
  bool counsellor_given = false;
  RosterChoice roster;
};

int run_carta(const Options& o) {
  const fs::path path = archive_path(o.name);
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto roster = roster_of(dir, o.roster);
  if (!roster) return kDamagedInput;
  ArchiveReport r = read_archive_report(path, {.keep_detail = false});
  apply_roster(*roster, r);
  if (r.damage) {
    error(r.file_name + ": " + *r.damage);
    return kDamagedInput;
  }
  std::string counsellor = o.counsellor;
  if (!o.counsellor_given) {
    try {
      counsellor = counsellor_setting(dir).value_or("");
    } catch (const std::exception& e) {
      error(e.what());
      return kDamagedInput;
    }
  }
  const fs::path file = o.file.empty() ? fs::path(r.name + "-carta.pdf") : fs::path(o.file);
  const std::vector<std::string> pieces{letter_pdf(family_letter(r, counsellor))};
  if (!written_or_said(file, pieces)) return kDamagedInput;
  return logged_output(dir, file, sha256_hex(pieces), "carta", {student_key_of(*roster, r.file_name)}) ? kOk
                                                                                                       : kDamagedInput;
}

}  // namespace

Command add_carta(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("carta", "uma carta de uma página para o aluno e a família, em PDF");
  sub->add_option("NOME", o->name, "o teste (com ou sem .krk)")->required();
  sub->add_option("-o", o->file, "o arquivo PDF (padrão: NOME-carta.pdf no diretório atual)");
  sub->add_option("--conselheiro", o->counsellor,
                  "nome e contato de quem acompanha o aluno (padrão: a chave \"conselheiro\" de "
                  "DIR/.tarvelin/configuracao.json)")
      ->each([o](const std::string&) { o->counsellor_given = true; });
  add_roster_options(sub, o->roster, false);
  return {sub, [o] { return run_carta(*o); }};
}

}  // namespace voctest::counsellor
