// grupo [DIR]: one PDF for the class, its pictures and a line per student.

#include <unistd.h>

#include <iostream>
#include <memory>

#include "archive_run.h"
#include "command.h"
#include "reports/archive_report.h"
#include "reports/group_report.h"
#include "school/pseudonym.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string dir = ".";
  std::string output;
  RosterChoice roster;
};

int run_grupo(const Options& o, unsigned threads) {
  // A PDF's compressed bytes on a terminal would drive it.
  if (o.output == "-" && ::isatty(STDOUT_FILENO)) {
    error("o PDF não vai para um terminal: use -o ARQUIVO ou redirecione a saída");
    return kUsageError;
  }
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  const auto tests = class_tests({o.dir}, o.roster);
  if (!tests) return kDamagedInput;
  if (!group_known_or_say_so(*tests, o.roster)) return kUsageError;
  const std::vector<std::size_t> chosen = chosen_tests(*tests, o.roster);
  std::vector<GroupMember> members(chosen.size());
  // A damaged file is a line of the report and a message.
  const int status = for_each_archive(chosen.size(), threads, "lendo", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(tests->files[chosen[k]], {.keep_detail = false, .with_reasons = false});
    apply_roster(tests->roster_of(chosen[k]), r);
    members[k] = group_member(r);
    if (r.damage) return r.file_name + ": " + *r.damage;
    return std::nullopt;
  });
  const std::vector<const RosterRow*> without_test = rows_without_test(*tests, o.roster);
  for (const RosterRow* row : without_test) members.push_back(group_member(*row));
  // Said, so that an empty report is not taken for a class without students.
  if (members.empty())
    error(o.roster.group.empty() ? "nenhum teste arquivado (.krk) em " + o.dir
                                 : "nenhum aluno da turma " + o.roster.group + " em " + o.dir);
  std::string pdf = group_pdf(summarise_group(std::move(members)), {shown_directory(o.dir), o.roster.group});
  const std::string hash = sha256_hex(pdf);
  // Who the report names: every test and every row of the class without one.
  std::vector<std::string> students;
  for (const std::size_t k : chosen)
    students.push_back(student_key_of(tests->roster_of(k), tests->files[k].filename().string()));
  for (const RosterRow* row : without_test) students.push_back(student_key(*row));
  fs::path output = "-";
  if (o.output == "-") {
    std::cout.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    std::cout.flush();
    if (!std::cout) return kDamagedInput;
  } else {
    output = o.output.empty() ? fs::path(group_file_name(o.roster.group)) : fs::path(o.output);
    // Moved, not copied: a school's report is tens of megabytes.
    std::vector<std::string> pieces;
    pieces.push_back(std::move(pdf));
    if (!written_or_said(output, pieces)) return kDamagedInput;
  }
  return logged_output(o.dir, output, hash, "grupo", students) ? status : kDamagedInput;
}

}  // namespace

Command add_grupo(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("grupo", "um PDF A4 da turma: os gráficos do grupo e uma linha por aluno");
  sub->add_option("DIR", o->dir, "diretório dos testes (padrão: o atual)");
  sub->add_option("-o", o->output, "o PDF (padrão: grupo.pdf, ou grupo-TURMA.pdf com --turma; \"-\": a saída padrão)")
      ->type_name("ARQUIVO");
  add_roster_options(sub, o->roster);
  add_year_option(sub, o->roster);
  return {sub, [o, &threads] { return run_grupo(*o, threads); }};
}

}  // namespace voctest::counsellor
