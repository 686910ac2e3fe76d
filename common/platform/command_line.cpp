/*
 * Turns a command line into an answer: run, help, version or refused, with the text to print and
 * the exit status. The vector overload only decides and builds the text, touching no stream, while
 * the argc/argv overload collects the arguments, calls it and writes the result. The help text is
 * put together from a usage line, the title, the program's own role and a part common to the ring.
 */
#include "common/platform/command_line.h"

#include <cstdio>

namespace voctest::common {

namespace {

// The role is whole lines ending in a newline; kCommonHelp starts with one more, which makes the
// blank line between the two.
struct ProgramText {
  std::string_view program;
  std::string_view role;
};

// What each program of the ring does, for its --help.
constexpr ProgramText kRoles[] = {
    {"tarvelin",
     "Mostra o logotipo, prepara um teste novo e passa ao questionário.\n"
     "É o programa que se inicia; os outros dois são iniciados por ele.\n"},
    {"dalvo1",
     "O questionário: menu inicial, o perfil de estudo e as 180 perguntas\n"
     "de aptidão e interesse; depois passa à avaliação. Normalmente é\n"
     "iniciado pelo tarvelin.\n"},
    {"dalvo2",
     "A avaliação: a pontuação das profissões, os resultados, os comentários,\n"
     "a impressão e o arquivo de testes; um teste novo volta ao tarvelin.\n"
     "Normalmente é iniciado pelo dalvo1.\n"},
};

constexpr std::string_view kCommonHelp =
    "\n"
    "O teste ocupa um terminal de 80 colunas por 25 linhas e usa só o teclado.\n"
    "\n"
    "Arquivos, no diretório de onde o programa é iniciado:\n"
    "  pro.dat     o teste em andamento, passado de um programa ao outro\n"
    "  NOME.krk    os testes arquivados\n"
    "\n"
    "Variáveis de ambiente:\n"
    "  TARVELIN_PRINTER  arquivo ou dispositivo que recebe o relatório impresso\n"
    "                    (um dispositivo de caracteres, como /dev/usb/lp0, o\n"
    "                    recebe em CP850; um arquivo, em UTF-8); sem ela, o\n"
    "                    relatório vai para a impressora padrão do CUPS (lp)\n"
    "  LPDEST, PRINTER   a impressora do CUPS, quando não é a padrão\n"
    "  CUPS_SERVER       o servidor do CUPS, quando não é o local\n"
    "  TARVELIN_SOM      sem ela, os tons tocam no dispositivo de som; vazia,\n"
    "                    o alto-falante fica mudo; com um nome de arquivo, os\n"
    "                    tons são gravados nele como WAV\n"
    "\n"
    "Opções:\n"
    "  --help     mostra este texto\n"
    "  --version  mostra a versão\n";

constexpr std::string_view kTitle = "Teste Vocacional: Profissões";

std::string_view role_of(std::string_view program) {
  for (const ProgramText& t : kRoles) {
    if (t.program == program) return t.role;
  }
  // An unknown program name is no error: its help just lacks the role paragraph.
  return "";
}

}  // namespace

// An option counts only when it stands alone, so each accepted case checks for exactly one
// argument.
CommandLineAnswer answer_command_line(std::string_view program, const std::vector<std::string_view>& arguments) {
  using Kind = CommandLineAnswer::Kind;
  const std::string name(program);
  if (arguments.empty()) return {};
  if (arguments.size() == 1 && arguments[0] == "--help") {
    return {Kind::help, 0,
            "Uso: " + name + " [--help | --version]\n" + name + ", " + std::string(kTitle) + ".\n" +
                std::string(role_of(program)) + std::string(kCommonHelp)};
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    // VOCTEST_VERSION must be a string literal macro, since it is joined to its neighbours at
    // compile time.
    return {Kind::version, 0, name + " (" + std::string(kTitle) + ") " VOCTEST_VERSION "\n"};
  }
  // Names the argument to blame. A known option in first place can only get here with a second
  // argument behind it, so arguments[1] exists: "--help x" blames x, and so does "x --help".
  const std::string_view odd = arguments[0] == "--help" || arguments[0] == "--version" ? arguments[1] : arguments[0];
  return {Kind::refused, 2, name + ": argumento não aceito: " + std::string(odd) + " (veja " + name + " --help)\n"};
}

// The views point into argv, which outlives this call. Counting from 1 skips the program's own
// name.
std::optional<int> answer_command_line(std::string_view program, int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const CommandLineAnswer answer = answer_command_line(program, arguments);
  if (answer.kind == CommandLineAnswer::Kind::run) return std::nullopt;
  std::fputs(answer.text.c_str(), answer.kind == CommandLineAnswer::Kind::refused ? stderr : stdout);
  return answer.exit_status;
}

}  // namespace voctest::common
