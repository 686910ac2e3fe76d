#include "counsellor/command_line.h"

void portuguese_command_line(CLI::App& app, const std::string& version_line, HelpLabels more) {
  const auto formatter = app.get_formatter();
  for (const auto& [key, words] : HelpLabels{{"Usage", "Uso"},
                                             {"OPTIONS", "OPÇÕES"},
                                             {"SUBCOMMAND", "SUBCOMANDO"},
                                             {"Positionals", "Argumentos"},
                                             {"TEXT", "TEXTO"},
                                             {"Needs", "Requer"}})
    formatter->label(key, words);
  for (const auto& [key, words] : more) formatter->label(key, words);
  app.option_defaults()->group("Opções");
  app.set_help_flag("-h,--help", "mostra esta ajuda e termina");
  app.set_version_flag("--version", version_line, "mostra a versão e termina");
}

std::string usage_message(const CLI::ParseError& e) {
  const std::string kind = e.get_name();
  const std::string detail = e.what();
  if (kind == "RequiredError") return "falta um argumento obrigatório (" + detail + ")";
  if (kind == "ExtrasError") return "argumento não esperado (" + detail + ")";
  if (kind == "ValidationError" || kind == "ConversionError") return "valor inválido (" + detail + ")";
  if (kind == "ArgumentMismatch") return "número de argumentos errado (" + detail + ")";
  return "uso incorreto (" + detail + ")";
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const std::function<int(const CLI::ParseError&)>& mistake) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return mistake(e);
  }
  return std::nullopt;
}
