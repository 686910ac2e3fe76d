#include "counsellor/command_line.h"

#include <regex>
#include <vector>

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

namespace {

// CLI11 words its details in English; these are its messages' shapes, said
// in Portuguese. `$N` stands for what the shape caught.
struct DetailShape {
  const char* english;
  const char* portuguese;
};
constexpr DetailShape kDetailShapes[] = {
    {R"(The following arguments? (?:was|were) not expected: (.*))", "não se esperava: $1"},
    {R"(A subcommand is required)", "falta o subcomando"},
    {R"((.*) is required)", "$1 é obrigatório"},
    {R"((.*) requires (.*))", "$1 requer $2"},
    {R"((.*) excludes (.*))", "$1 exclui $2"},
    {R"(Value (.*) not in range (.*) to (.*))", "o valor $1 não está entre $2 e $3"},
    {R"(Value (.*) could not be converted.*)", "o valor $1 não pôde ser convertido"},
    {R"(Failed parsing (.*) as a .*)", "o valor $1 não pôde ser convertido"},
    {R"(The value (.*) is not an allowed value for (.*))", "$2: o valor $1 não é permitido"},
    {R"(Could not convert: (.*) = (.*))", "$1: o valor $2 não pôde ser convertido"},
    {R"((.*) not in (\{.*\}))", "$1 não é um de $2"},
    {R"((\d+) required .* missing)", "falta o valor (pede $1)"},
    {R"(At least (\d+) required but received (\d+))", "pede ao menos $1 valor(es), recebeu $2"},
    {R"(At Most (\d+) required but received (\d+))", "aceita no máximo $1 valor(es), recebeu $2"},
    {R"(Expected exactly (\d+) arguments to (.*), got (\d+))", "$2 pede $1 argumento(s), recebeu $3"},
    {R"(Expected at least (\d+) arguments to (.*), got (\d+))", "$2 pede ao menos $1 argumento(s), recebeu $3"},
    {R"(too many inputs for a flag)", "esta opção não leva valor"},
    {R"(Should be true/false or a number)", "pede true, false ou um número"},
    {R"(File does not exist: (.*))", "o arquivo não existe: $1"},
    {R"(File is actually a directory: (.*))", "é uma pasta, não um arquivo: $1"},
    {R"(Directory does not exist: (.*))", "a pasta não existe: $1"},
    {R"(Directory is actually a file: (.*))", "é um arquivo, não uma pasta: $1"},
    {R"(Path does not exist: (.*))", "o caminho não existe: $1"},
    {R"(Path already exists: (.*))", "o caminho já existe: $1"},
};

std::optional<std::string> shape_in_portuguese(const std::string& english) {
  for (const DetailShape& shape : kDetailShapes) {
    const std::regex pattern(shape.english);
    if (std::regex_match(english, pattern)) return std::regex_replace(english, pattern, shape.portuguese);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> detail_in_portuguese(const std::string& english) {
  if (auto whole = shape_in_portuguese(english)) return whole;
  // A validator's detail comes after the option's name: "--tarefas: Value ...".
  const std::size_t colon = english.find(": ");
  if (colon != std::string::npos)
    if (auto rest = shape_in_portuguese(english.substr(colon + 2))) return english.substr(0, colon + 2) + *rest;
  return std::nullopt;
}

std::string usage_message(const CLI::ParseError& e) {
  // By type, not by get_name(): CLI11 names some errors after the option or
  // subcommand that raised them (an extra argument to a subcommand, say).
  // A detail of a shape not known here is left out rather than said in English.
  const auto detail = detail_in_portuguese(e.what());
  const std::string in_brackets = detail ? " (" + *detail + ")" : "";
  if (dynamic_cast<const CLI::RequiredError*>(&e)) return "falta um argumento obrigatório" + in_brackets;
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return "argumento não esperado" + in_brackets;
  if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e))
    return "valor inválido" + in_brackets;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) return "número de argumentos errado" + in_brackets;
  return "uso incorreto" + in_brackets;
}

std::string subcommand_list(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " ou " : ", ";
    list += names[i];
  }
  return list;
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
