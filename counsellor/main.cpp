// tarvelin-relatorio: the counsellor's tool over archived tests (".krk").

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "counsellor/archive_report.h"
#include "counsellor/export.h"
#include "counsellor/panel/panel_server.h"
#include "counsellor/parallel.h"
#include "counsellor/pdf_report.h"
#include "counsellor/text_match.h"
#include "counsellor/text_report.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOk = 0;
constexpr int kDamagedInput = 1;
constexpr int kUsageError = 2;
constexpr const char* kProgram = "tarvelin-relatorio";

// A bar on standard error while many archives are read, only when it is a
// terminal; redrawn at each whole percent.
class ProgressBar {
 public:
  ProgressBar(std::size_t total, std::string what)
      : total_(total), what_(std::move(what)), shown_(isatty(STDERR_FILENO) && total > 1) {}
  bool shown() const { return shown_; }
  ~ProgressBar() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  void operator()(std::size_t done) {
    if (!shown_) return;
    const std::size_t percent = done * 100 / total_;
    if (drawn_ && percent == last_percent_ && done != total_) return;
    last_percent_ = percent;
    drawn_ = true;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = done * kWidth / total_;
    std::fprintf(stderr, "\r%s [%s%s] %zu/%zu", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total_);
    std::fflush(stderr);
  }

 private:
  std::size_t total_;
  std::string what_;
  bool shown_;
  bool drawn_ = false;
  std::size_t last_percent_ = 0;
};

void error(const std::string& message) { std::cerr << kProgram << ": " << message << "\n"; }

// NOME as the counsellor types it: with or without ".krk", in any case, in
// the current directory unless it names a path.
fs::path archive_path(const std::string& name) {
  fs::path path(name);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !fs::is_directory(path, ec)) return path;
  const std::string file = path.filename().string();
  const bool has_extension = file.size() > 4 && fold_for_matching(file.substr(file.size() - 4)) == ".krk";
  if (!has_extension) path += ".krk";
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return path;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = fold_for_matching(path.filename().string());
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (fold_for_matching(e.path().filename().string()) == wanted) return e.path();
  }
  return path;  // missing: the report says so
}

// Archives named on the command line: directories give all of theirs.
std::optional<std::vector<fs::path>> archives_of(const std::vector<std::string>& targets) {
  std::vector<fs::path> files;
  for (const std::string& t : targets.empty() ? std::vector<std::string>{"."} : targets) {
    std::error_code ec;
    if (fs::is_directory(t, ec)) {
      try {
        for (fs::path& f : archive_files(t)) files.push_back(std::move(f));
      } catch (const fs::filesystem_error& e) {
        error("não foi possível ler o diretório " + t + ": " + std::strerror(e.code().value()));
        return std::nullopt;
      }
    } else {
      files.push_back(archive_path(t));
    }
  }
  return files;
}

// Writes a file whole or not at all: a temporary beside it, then a rename.
bool write_whole(const fs::path& file, const std::vector<std::string>& pieces) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error("não foi possível criar " + file.string() + ": " + std::strerror(errno));
    return false;
  }
  bool complete = true;
  for (const std::string& bytes : pieces) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    complete = complete && written == bytes.size();
    if (!complete) break;
  }
  const int saved = errno;
  const bool ok = complete && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
    error("não foi possível gravar " + file.string() + ": " + std::strerror(ok ? errno : saved));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) std::cout << l << "\n";
}

int run_list(const std::string& dir, unsigned threads) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error(dir + " não é um diretório");
    return kDamagedInput;
  }
  const auto files = archives_of({dir});
  if (!files) return kDamagedInput;
  std::vector<std::string> lines(files->size());
  std::vector<char> damaged(files->size());
  ProgressBar bar(files->size(), "lendo");
  parallel_for(
      files->size(), threads,
      [&](std::size_t k) {
        const ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false});
        lines[k] = list_line(r);
        damaged[k] = r.damage.has_value();
      },
      bar.shown() ? std::function<void(std::size_t)>(std::ref(bar)) : nullptr);
  for (const std::string& l : lines) std::cout << l << "\n";
  return std::find(damaged.begin(), damaged.end(), 1) != damaged.end() ? kDamagedInput : kOk;
}

int run_show(const std::string& name, bool all, bool will) {
  const ArchiveReport r = read_archive_report(archive_path(name), {.will_mode = will, .keep_detail = false});
  if (r.damage) {
    error(r.file_name + ": " + *r.damage);
    return kDamagedInput;
  }
  print_lines(show_lines(r, all));
  return kOk;
}

int run_why(const std::string& name, const std::string& profession, bool will) {
  const std::optional<int> index = find_profession(profession);
  if (!index) {
    const std::vector<int> several = professions_matching(profession);
    std::string message = "profissão desconhecida: " + profession;
    if (several.size() > 1) {
      message = "\"" + profession + "\" serve a várias profissões, diga qual (índices";
      for (const int i : several) message += " " + std::to_string(i);
      message += ")";
    }
    error(message);
    return kUsageError;
  }
  const ArchiveReport r = read_archive_report(archive_path(name), {.will_mode = will});
  if (r.damage) {
    error(r.file_name + ": " + *r.damage);
    return kDamagedInput;
  }
  print_lines(explain_profession(r, *index));
  return kOk;
}

int run_export(const std::string& format, const std::string& output, const std::vector<std::string>& targets,
               unsigned threads) {
  const auto files = archives_of(targets);
  if (!files) return kDamagedInput;
  // Each test is read and written out by the same core and then let go:
  // a school of thousands is never held in memory all at once.
  const bool json = format == "json";
  std::vector<std::string> parts(files->size());
  std::vector<std::string> damaged(files->size());
  ProgressBar bar(files->size(), "exportando");
  parallel_for(
      files->size(), threads,
      [&](std::size_t k) {
        const ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false});
        if (r.damage) damaged[k] = r.file_name + ": " + *r.damage;
        parts[k] = json ? json_object(r) : csv_rows(r);
      },
      bar.shown() ? std::function<void(std::size_t)>(std::ref(bar)) : nullptr);
  int status = kOk;
  for (const std::string& d : damaged) {
    if (d.empty()) continue;
    error(d);
    status = kDamagedInput;
  }
  std::vector<std::string> pieces;
  if (json) {
    pieces.push_back(json_array(parts));
  } else {
    pieces.reserve(parts.size() + 1);
    pieces.push_back(csv_header());
    for (std::string& p : parts) pieces.push_back(std::move(p));
  }
  if (output.empty() || output == "-") {
    for (const std::string& p : pieces) std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
    std::cout.flush();
    return std::cout ? status : kDamagedInput;
  }
  return write_whole(output, pieces) ? status : kDamagedInput;
}

int run_pdf(const std::vector<std::string>& names, const std::string& dir, unsigned threads) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error(dir + " não é um diretório");
    return kDamagedInput;
  }
  std::vector<fs::path> files;
  for (const std::string& n : names) files.push_back(archive_path(n));
  std::vector<std::string> problems(files.size());
  ProgressBar bar(files.size(), "gerando PDF");
  parallel_for(
      files.size(), threads,
      [&](std::size_t k) {
        const ArchiveReport r = read_archive_report(files[k], {.keep_detail = false});
        if (r.damage) {
          problems[k] = r.file_name + ": " + *r.damage;
          return;
        }
        if (!write_whole(fs::path(dir) / (r.name + ".pdf"), {pdf_report(r)})) problems[k] = "-";
      },
      bar.shown() ? std::function<void(std::size_t)>(std::ref(bar)) : nullptr);
  int status = kOk;
  for (const std::string& p : problems) {
    if (p.empty()) continue;
    if (p != "-") error(p);
    status = kDamagedInput;
  }
  return status;
}

// CLI11's words for the parts of the help, in Portuguese.
void portuguese_help(CLI::App& app) {
  auto formatter = app.get_formatter();
  for (const auto& [key, words] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Usage", "Uso"}, {"OPTIONS", "OPÇÕES"}, {"SUBCOMMAND", "SUBCOMANDO"}, {"Positionals", "Argumentos"},
           {"REQUIRED", "OBRIGATÓRIO"}, {"TEXT", "TEXTO"}, {"UINT", "N"}, {"Needs", "Requer"}, {"Excludes", "Exclui"}})
    formatter->label(key, words);
  app.option_defaults()->group("Opções");
}

std::string usage_message(const CLI::ParseError& e) {
  const std::string kind = e.get_name();
  const std::string detail = e.what();
  if (kind == "RequiredError" && detail.find("subcommand") != std::string::npos)
    return "falta o subcomando: lista, mostra, porque, exporta, pdf ou painel";
  if (kind == "RequiredError") return "falta um argumento obrigatório (" + detail + ")";
  if (kind == "ExtrasError") return "argumento não esperado (" + detail + ")";
  if (kind == "ValidationError" || kind == "ConversionError") return "valor inválido (" + detail + ")";
  if (kind == "ArgumentMismatch") return "número de argumentos errado (" + detail + ")";
  return "uso incorreto (" + detail + ")";
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG and is reported like
  // any failed write; the signal would kill the tool mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app("Relatórios dos testes vocacionais arquivados (.krk): listar, mostrar, explicar, exportar e imprimir "
               "em PDF.",
               kProgram);
  portuguese_help(app);
  app.set_help_flag("-h,--help", "mostra esta ajuda e termina");
  app.set_version_flag("--version", std::string(kProgram) + " " + TARVELIN_VERSION, "mostra a versão e termina");
  app.require_subcommand(1);
  app.footer("Estado de saída: 0 tudo certo, 1 arquivo danificado ou ilegível, 2 uso incorreto.");
  unsigned threads = 0;
  app.add_option("-j,--tarefas", threads, "quantas tarefas em paralelo (0, o padrão: uma por núcleo)")
      ->type_name("N")
      ->check(CLI::Range(0u, 1024u).description(""));

  std::string dir = ".";
  CLI::App* list = app.add_subcommand("lista", "uma linha por teste arquivado no diretório (o atual, sem DIR)");
  list->add_option("DIR", dir, "diretório dos testes");

  std::string name;
  bool all = false;
  bool will = false;
  CLI::App* show = app.add_subcommand("mostra", "a lista de profissões de um teste, a avaliação e as razões das cinco primeiras");
  show->add_option("NOME", name, "o teste (com ou sem .krk)")->required();
  show->add_flag("--todas", all, "todas as classificadas, não só as vinte primeiras");
  show->add_flag("--vontade", will, "recalcula as respostas no modo Vontade");

  std::string profession;
  CLI::App* why = app.add_subcommand("porque", "por que uma profissão está onde está, ou por que falta");
  why->add_option("NOME", name, "o teste (com ou sem .krk)")->required();
  why->add_option("PROFISSAO", profession, "índice do catálogo ou nome (sem exigir acentos nem maiúsculas)")->required();
  why->add_flag("--vontade", will, "recalcula as respostas no modo Vontade");

  std::string format = "csv";
  std::string output;
  std::vector<std::string> targets;
  CLI::App* exporta = app.add_subcommand("exporta", "os testes em CSV ou JSON, para planilha ou programa");
  exporta->add_option("--formato", format, "csv (padrão) ou json")
      ->type_name("csv|json")
      ->check(CLI::IsMember({"csv", "json"}).description(""));
  exporta->add_option("-o", output, "arquivo de saída (padrão: a saída padrão)");
  exporta->add_option("ALVO", targets, "um diretório ou os nomes dos testes (padrão: o diretório atual)");

  std::vector<std::string> names;
  std::string pdf_dir = ".";
  CLI::App* pdf = app.add_subcommand("pdf", "um PDF A4 por teste, para imprimir e arquivar");
  pdf->add_option("NOME", names, "os testes")->required();
  pdf->add_option("-o", pdf_dir, "diretório dos PDF (padrão: o atual)");

  int port = kPanelDefaultPort;
  CLI::App* panel = app.add_subcommand("painel", "as páginas dos testes no navegador deste computador, até Ctrl+C");
  panel->add_option("DIR", dir, "diretório dos testes (padrão: o atual)");
  panel->add_option("--porta", port, "porta em 127.0.0.1 e ::1 (padrão: 8850)")
      ->type_name("N")
      ->check(CLI::Range(1, 65535).description(""));

  for (CLI::App* sub : {list, show, why, exporta, pdf, panel}) {
    sub->fallthrough();
    sub->group("Subcomandos");
    sub->set_help_flag("-h,--help", "mostra esta ajuda e termina");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    error(usage_message(e));
    std::cerr << "Veja: " << kProgram << " --help\n";
    return kUsageError;
  }

  try {
    if (*list) return run_list(dir, threads);
    if (*show) return run_show(name, all, will);
    if (*why) return run_why(name, profession, will);
    if (*exporta) return run_export(format, output, targets, threads);
    if (*pdf) return run_pdf(names, pdf_dir, threads);
    if (*panel) return run_panel(dir, port);
  } catch (const std::exception& e) {
    error(e.what());
    return kDamagedInput;
  }
  return kUsageError;
}
