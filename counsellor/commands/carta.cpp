// carta NOME [-o ARQUIVO] [--conselheiro TEXTO]: a one-page letter about a
// test for the student and the family.
// carta --turma T [DIR] [-o DIR]: the letters of a class, one PDF each and
// one PDF to print them all.
#include <memory>

#include "archive_run.h"
#include "command.h"
#include "reports/archive_report.h"
#include "reports/group_report.h"
#include "reports/letter.h"
#include "school/output_file.h"
#include "school/pseudonym.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string name;  // the test; with --turma, the directory of the tests
  std::string file;
  std::string counsellor;
  bool counsellor_given = false;
  RosterChoice roster;
};

// The settings' sender, the counsellor given on the command line winning.
std::optional<LetterSender> sender_of(const fs::path& dir, const Options& o) {
  LetterSender from;
  try {
    from = letter_sender(dir);
  } catch (const std::exception& e) {
    error(e.what());
    return std::nullopt;
  }
  if (o.counsellor_given) from.counsellor = o.counsellor;
  return from;
}

std::string letter_file_name(const ArchiveReport& r) { return r.name + "-carta.pdf"; }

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
  const auto from = sender_of(dir, o);
  if (!from) return kDamagedInput;
  const fs::path file = o.file.empty() ? fs::path(letter_file_name(r)) : fs::path(o.file);
  const std::vector<std::string> pieces{letter_pdf(family_letter(r, *from))};
  if (!written_or_said(file, pieces)) return kDamagedInput;
  return logged_output(dir, file, sha256_hex(pieces), "carta", {student_key_of(*roster, r.file_name)}) ? kOk
                                                                                                       : kDamagedInput;
}

int run_class_letters(const Options& o, unsigned threads) {
  const std::string dir = o.name.empty() ? "." : o.name;
  const std::string out = o.file.empty() ? "." : o.file;
  if (!is_directory_or_say_so(dir) || !output_directory_or_say_so(out)) return kDamagedInput;
  const auto all = archives_of({dir});
  if (!all) return kDamagedInput;
  const auto roster = roster_of(dir, o.roster);
  if (!roster) return kDamagedInput;
  if (!group_known_or_say_so(*roster, o.roster)) return kUsageError;
  const auto from = sender_of(dir, o);
  if (!from) return kDamagedInput;
  const std::vector<fs::path> files = in_group(*all, *roster, o.roster.group, o.roster.year);
  if (files.empty()) {
    error("nenhum teste da turma " + o.roster.group + " em " + dir);
    return kDamagedInput;
  }
  std::vector<std::optional<Letter>> letters(files.size());
  std::vector<std::string> students(files.size());
  std::vector<std::string> hashes(files.size());  // of each letter written
  std::vector<fs::path> written(files.size());
  int status = for_each_archive(files.size(), threads, "escrevendo cartas", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(files[k], {.keep_detail = false});
    apply_roster(*roster, r);
    if (r.damage) return r.file_name + ": " + *r.damage;
    letters[k] = family_letter(r, *from);
    students[k] = student_key_of(*roster, r.file_name);
    const fs::path file = fs::path(out) / letter_file_name(r);
    const std::vector<std::string> pieces{letter_pdf(*letters[k])};
    if (auto failure = write_output_file(file, pieces)) return failure;
    hashes[k] = sha256_hex(pieces);
    written[k] = file;
    return std::nullopt;
  });
  // Logged in the class's order, whatever the threads' order.
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!written[k].empty() && !logged_output(dir, written[k], hashes[k], "carta", {students[k]})) return kDamagedInput;
  }
  // Every sound letter once more, in the class's order, to print in one go.
  std::vector<Letter> sound;
  std::vector<std::string> named;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!letters[k]) continue;
    sound.push_back(std::move(*letters[k]));
    named.push_back(students[k]);
  }
  if (sound.empty()) return kDamagedInput;
  const fs::path all_file = fs::path(out) / class_file_name("cartas", o.roster.group);
  const std::vector<std::string> pieces{letters_pdf(sound, "Cartas às famílias da turma " + o.roster.group)};
  if (!written_or_said(all_file, pieces)) return kDamagedInput;
  if (!logged_output(dir, all_file, sha256_hex(pieces), "carta", named)) return kDamagedInput;
  return status;
}

}  // namespace

Command add_carta(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "carta", "uma carta de uma página para o aluno e a família, em PDF; com --turma, as de uma turma inteira");
  sub->add_option("NOME", o->name, "o teste (com ou sem .krk); com --turma, o diretório dos testes (padrão: o atual)");
  sub->add_option("-o", o->file,
                  "o arquivo PDF (padrão: NOME-carta.pdf no diretório atual); com --turma, o diretório das cartas, "
                  "criado se não existe (padrão: o atual)");
  sub->add_option("--conselheiro", o->counsellor,
                  "nome e contato de quem acompanha o aluno (padrão: a chave \"conselheiro\" de "
                  "DIR/.tarvelin/configuracao.json)")
      ->each([o](const std::string&) { o->counsellor_given = true; });
  add_roster_options(sub, o->roster, true);
  return {sub, [o, &threads] {
            if (!o->roster.group.empty()) return run_class_letters(*o, threads);
            if (o->name.empty()) {
              error("falta NOME (ou --turma T)");
              return kUsageError;
            }
            return run_carta(*o);
          }};
}

}  // namespace voctest::counsellor
