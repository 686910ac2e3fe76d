#include "counsellor/command_line.h"

namespace voctest::counsellor {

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
  // By type, not by get_name(): CLI11 names some errors after the option or
  // subcommand that raised them (an extra argument to a subcommand, say).
  const std::string detail = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e)) return "falta um argumento obrigatório (" + detail + ")";
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "argumento não esperado (" + detail + ")";
  if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e))
    return "valor inválido (" + detail + ")";
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "número de argumentos errado (" + detail + ")";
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

}  // namespace voctest::counsellor
