// tarvelin-relatorio: the counsellor's tool over archived tests (".krk").
// Each subcommand lives in commands/; here they are only parsed and started.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "counsellor/command_line.h"

namespace voctest::counsellor {
namespace {

// CLI11 pads the left column by bytes; Portuguese words take fewer columns
// than bytes, so the help pads by characters instead.
class PortugueseHelp : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    const std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    const std::size_t width = get_column_width();
    const std::size_t shown = characters(name);
    std::string out = name;
    if (!description.empty()) {
      // At least two blanks between the columns, else the description starts on the next line.
      if (shown + 2 > width) {
        out += "\n" + std::string(width, ' ');
      } else {
        out += std::string(width - shown, ' ');
      }
      for (const char c : description) {
        out += c;
        if (c == '\n') out += std::string(width, ' ');
      }
    }
    return out + "\n";
  }

 private:
  static std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }
};

// The one mistake the shared messages do not name: the subcommand left out.
std::string mistake_message(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_name() == "RequiredError" && std::string(e.what()).find("subcommand") != std::string::npos)
    return "falta o subcomando: " + subcommand_list(app);
  return usage_message(e);
}

}  // namespace
}  // namespace voctest::counsellor

// The whole of main in a try: even setting the command line up may throw
// (out of memory), and that too is said rather than ended by std::terminate.
int main(int argc, char** argv) try {
  using namespace voctest::counsellor;
  // A write past the file-size limit fails with EFBIG and is reported like
  // any failed write; the signal would kill the tool mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app(
      "Relatórios dos testes vocacionais arquivados (.krk): listar, mostrar, explicar, exportar e imprimir "
      "em PDF.",
      kProgram);
  // CLI11 pads the help by bytes; this formatter pads by characters.
  app.formatter(std::make_shared<PortugueseHelp>());
  portuguese_command_line(app, std::string(kProgram) + " " + TARVELIN_VERSION,
                          {{"REQUIRED", "OBRIGATÓRIO"}, {"UINT", "N"}, {"Excludes", "Exclui"}});
  app.require_subcommand(1);
  app.footer("Estado de saída: 0 tudo certo, 1 arquivo danificado ou ilegível, 2 uso incorreto.");
  unsigned threads = 0;
  app.add_option("-j,--tarefas", threads, "quantas tarefas em paralelo (0, o padrão: uma por núcleo)")
      ->type_name("N")
      ->check(CLI::Range(0u, 1024u).description(""));

  const std::vector<Command> commands{add_lista(app, threads),   add_mostra(app),       add_porque(app),
                                      add_exporta(app, threads), add_pdf(app, threads), add_grupo(app, threads),
                                      add_painel(app),           add_alunos(app),       add_importa(app),
                                      add_carta(app, threads),   add_privacidade(app),  add_envia(app)};
  for (const Command& c : commands) {
    c.app->fallthrough();
    c.app->group("Subcomandos");
    c.app->set_help_flag("-h,--help", "mostra esta ajuda e termina");
  }

  if (const auto status = parse_command_line(app, argc, argv, [&app](const CLI::ParseError& e) {
        error(mistake_message(app, e));
        std::cerr << "Veja: " << kProgram << " --help\n";
        return kUsageError;
      }))
    return *status;

  try {
    finish_interrupted_erasures(std::vector<std::string>(argv + 1, argv + argc));
    for (const Command& c : commands) {
      if (!*c.app) continue;
      const int status = c.run();
      // What went to standard output must have arrived: a full disk or a
      // file-size limit behind a redirection is said, not a cut file left
      // in silence.
      errno = 0;
      std::cout.flush();
      if (!std::cout || std::fflush(stdout) != 0) {
        error(std::string("não foi possível gravar a saída padrão") +
              (errno ? std::string(": ") + std::strerror(errno) : ""));
        return kDamagedInput;
      }
      return status;
    }
  } catch (const std::exception& e) {
    error(e.what());
    return kDamagedInput;
  } catch (...) {
    // Whatever a worker threw reaches here through parallel_for: said, not std::terminate.
    error("erro inesperado");
    return kDamagedInput;
  }
  return kUsageError;
} catch (...) {
  std::cerr << voctest::counsellor::kProgram << ": erro inesperado\n";
  return voctest::counsellor::kDamagedInput;
}
