// importa ARQUIVO [DIR]: the class from the school system's export. A dry
// run by default (who is new, who changed, who the export lacks, which
// archives find their row); --aplica writes alunos.csv.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "command.h"
#include "school/archive_files.h"
#include "school/pseudonym.h"
#include "school/roster.h"
#include "school/roster_import.h"
#include "school/school.h"

namespace voctest::counsellor {

using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string file;
  std::string dir = ".";
  std::string group;
  std::string year;
  std::string columns;
  bool apply = false;
};

// The export's bytes: a regular file no larger than a roster may be.
std::optional<std::string> export_bytes(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error("não foi possível ler " + file + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxRosterBytes) {
    error(file + " não é um arquivo comum de até 128 MB");
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) {
      error("não foi possível ler " + file);
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

int run_importa(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kDamagedInput;
  std::optional<ColumnMapping> mapping;
  if (!o.columns.empty()) {
    std::string failure;
    mapping = parse_column_mapping(o.columns, failure);
    if (!mapping) {
      error(failure);
      return kUsageError;
    }
  }
  const auto bytes = export_bytes(o.file);
  if (!bytes) return kDamagedInput;
  const ImportRead read = read_export(*bytes, mapping);
  if (read.error) {
    error(o.file + ", " + *read.error + "; nada foi gravado");
    return kDamagedInput;
  }
  // A school kept as a directory per year: the roster of the export's year.
  fs::path dir = o.dir;
  std::error_code ec;
  if (const auto years = year_directories(o.dir);
      !years.empty() && !fs::exists(fs::symlink_status(roster_path(o.dir, ""), ec))) {
    const std::string year =
        !o.year.empty() ? o.year : (read.data.students.empty() ? "" : read.data.students.front().year);
    const auto chosen = std::find_if(years.begin(), years.end(), [&](const fs::path& y) {
      const auto named = directory_year(y);
      return !year.empty() && named && year_matches(*named, year);
    });
    if (chosen == years.end()) {
      error(year.empty() ? o.dir + " tem um diretório por ano: diga com --ano em qual importar"
                         : "não há diretório do ano " + year + " em " + o.dir);
      return kUsageError;
    }
    dir = *chosen;
  }
  const fs::path path = roster_path(dir, "");
  std::string failure;
  // Held from the read to the write, as `alunos` holds it.
  const std::optional<RosterLock> lock = RosterLock::acquire(path, failure);
  if (!lock) {
    error(failure);
    return kDamagedInput;
  }
  const std::optional<RosterBytes> existing = read_roster_bytes(path, failure);
  if (!existing) {
    error(failure);
    return kDamagedInput;
  }
  const Roster roster = existing->bytes.empty() ? Roster{} : parse_roster(existing->bytes, path.filename().string());
  if (!roster.clean()) {
    for (const std::string& p : roster.problems) error(p);
    error("nada foi importado para " + path.string() + ": corrija antes as linhas acima");
    return kDamagedInput;
  }
  std::vector<std::string> archives;
  try {
    for (const fs::path& a : archive_files(dir)) archives.push_back(a.filename().string());
  } catch (const fs::filesystem_error& e) {
    error("não foi possível ler o diretório " + dir.string() + ": " + std::strerror(e.code().value()));
    return kDamagedInput;
  }
  const ImportPlan plan = plan_import(roster, read.data, archives, {o.group, o.year});
  print_lines(plan_lines(plan));
  if (!o.apply) {
    std::cout << "nada foi gravado: confira e rode de novo com --aplica\n";
    return kOk;
  }
  if (!plan.questions.empty()) {
    error("nada foi gravado: responda antes às perguntas acima");
    return kUsageError;
  }
  if (plan.rows.empty()) {
    std::cout << path.string() << " já está de acordo com " << o.file << "\n";
    return kOk;
  }
  const auto written = roster_with_import(existing->bytes, roster, plan, failure);
  if (!written) {
    error(failure + "; nada foi gravado");
    return kDamagedInput;
  }
  if (!written_or_said(path, {*written})) return kDamagedInput;
  std::vector<std::string> students;
  for (const RosterRow& row : parse_roster(*written).rows) students.push_back(student_key(row));
  if (!logged_output(dir, path, sha256_hex(*written), "importa", students)) return kDamagedInput;
  std::cout << plan.rows.size() << (plan.rows.size() == 1 ? " linha gravada em " : " linhas gravadas em ")
            << path.string() << "\n";
  return kOk;
}

}  // namespace

Command add_importa(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(
      "importa", "lê a exportação do sistema da escola para o cadastro (alunos.csv); só mostra, sem --aplica");
  sub->add_option("ARQUIVO", o->file,
                  "a exportação: i-Educar, Educacenso, SED, OneRoster (zip), Moodle, Google Workspace ou outro CSV")
      ->required();
  sub->add_option("DIR", o->dir, "diretório dos testes e do cadastro (padrão: o atual)");
  sub->add_option("--turma", o->group, "a turma de todos os alunos do arquivo")->type_name("TURMA");
  sub->add_option("--ano", o->year, "o ano letivo de todos os alunos do arquivo")
      ->type_name("ANO")
      ->check([](const std::string& text) {
        return parse_school_year(text) ? std::string() : std::string("não é um ano escolar: ") + text;
      });
  sub->add_option("--colunas", o->columns, "as colunas de outro CSV: nome=COLUNA,turma=COLUNA,id=COLUNA,...")
      ->type_name("MAPA");
  sub->add_flag("--aplica", o->apply, "grava o cadastro (sem isto, só mostra o que mudaria)");
  return {sub, [o] { return run_importa(*o); }};
}

}  // namespace voctest::counsellor
