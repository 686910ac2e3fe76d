// tarvelin-relatorio: the counsellor's tool over archived tests (".krk").
// Each subcommand lives in commands/; here they are only parsed and started.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "counsellor/commands/command.h"

namespace {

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

  const std::vector<Command> commands{add_lista(app, threads), add_mostra(app),          add_porque(app),
                                      add_exporta(app, threads), add_pdf(app, threads), add_painel(app)};
  for (const Command& c : commands) {
    c.app->fallthrough();
    c.app->group("Subcomandos");
    c.app->set_help_flag("-h,--help", "mostra esta ajuda e termina");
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
    for (const Command& c : commands) {
      if (*c.app) return c.run();
    }
  } catch (const std::exception& e) {
    error(e.what());
    return kDamagedInput;
  }
  return kUsageError;
}
