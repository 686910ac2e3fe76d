// tarvelin-sala: the test for a whole class in the browsers of a computer
// lab, and `codigos`, the codes that open each student's test.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "counsellor/command_line.h"
#include "lab/web/sala_server.h"
#include "school/school.h"

namespace voctest::lab {

using namespace counsellor;

namespace {

constexpr const char* kProgram = "tarvelin-sala";
constexpr int kUsageError = 2;

void address_options(CLI::App* app, SalaAddress& a) {
  app->add_option("--endereco", a.host, "endereço onde escutar (padrão 127.0.0.1; 0.0.0.0: todas as interfaces)")
      ->type_name("A");
  app->add_option("--porta", a.port, "porta (padrão 8851)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535).description(""));
}

int run(int argc, char** argv) {
  CLI::App app("O teste vocacional para uma turma inteira, nos navegadores de um laboratório.", kProgram);
  portuguese_command_line(app, std::string(kProgram) + " " + TARVELIN_VERSION,
                          {{"Options", "Opções"}, {"Subcommands", "Subcomandos"}});
  app.footer("Estado de saída: 0 fim normal, 1 porta em uso ou arquivo ilegível, 2 uso incorreto.");

  SalaSettings settings;
  std::string dir = ".";
  app.add_option("DIR", dir, "diretório da turma: os testes e o cadastro alunos.csv (padrão: o atual)");
  address_options(&app, settings.address);
  app.add_option("--turma", settings.lab.group, "serve só essa turma do cadastro")->type_name("T");
  app.add_option("--alunos", settings.lab.roster_file, "o cadastro (padrão: DIR/alunos.csv)")->type_name("F");
  app.add_option("--sessoes", settings.lab.max_sessions, "testes ao mesmo tempo, no máximo (padrão 60)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000).description(""));
  int wait_minutes = 30;
  app.add_option("--espera", wait_minutes, "minutos que uma sessão sem conexão espera o aluno (padrão 30)")
      ->type_name("MIN")
      ->check(CLI::Range(1, 24 * 60).description(""));
  app.add_flag("--comentarios", settings.lab.show_comments,
               "os alunos veem os comentários do teste (padrão: ficam com o professor)");
  app.add_option("--impressora", settings.lab.printer_queue, "fila do CUPS para imprimir (padrão: sem impressão)")
      ->type_name("FILA");
  app.add_flag("--professor-na-rede", settings.counsellor_on_network,
               "serve a página do professor também à rede, não só a este computador");
  auto* certificate = app.add_option("--certificado", settings.certificate, "certificado para HTTPS (PEM)")
                          ->type_name("ARQUIVO")
                          ->check(CLI::ExistingFile.description(""));
  auto* key = app.add_option("--chave-tls", settings.tls_key, "chave do certificado (PEM)")
                  ->type_name("ARQUIVO")
                  ->check(CLI::ExistingFile.description(""));
  certificate->needs(key);
  key->needs(certificate);

  CodesRequest codes;
  CLI::App* codigos = app.add_subcommand("codigos", "faz os códigos que faltam e mostra os feitos desta vez");
  codigos->set_help_flag("-h,--help", "mostra esta ajuda e termina");
  codigos->add_option("DIR", codes.dir, "diretório da turma (padrão: o atual)");
  codigos->add_option("--turma", codes.group, "só essa turma do cadastro")->type_name("T");
  codigos->add_option("--alunos", codes.roster_file, "o cadastro (padrão: DIR/alunos.csv)")->type_name("F");
  codigos->add_option("--formato", codes.format, "csv (o padrão) ou pdf, papéis para recortar")
      ->type_name("pdf|csv")
      ->check(CLI::IsMember({"csv", "pdf"}).description(""));
  codigos->add_option("-o", codes.output, "arquivo a gravar, modo 0600 (padrão: a saída padrão)")->type_name("ARQUIVO");
  address_options(codigos, codes.address);

  if (const auto status = parse_command_line(app, argc, argv, [](const CLI::ParseError& e) {
        std::cerr << kProgram << ": " << usage_message(e) << "\nVeja: " << kProgram << " --help\n";
        return kUsageError;
      }))
    return *status;

  if (geteuid() == 0) {
    std::cerr << kProgram
              << ": aviso: rodando como root. Os dados dos alunos são de menores: rode como um usuário comum, "
                 "com umask 077.\n";
  }
  try {
    // A school kept as a directory per year works on the year of its roster:
    // the latest that has one, unless DIR has its own.
    const auto of_roster = [](const std::string& d, const std::string& file) {
      return file.empty() ? school::roster_directory(d, "").value_or(d) : std::filesystem::path(d);
    };
    if (*codigos) {
      codes.dir = of_roster(codes.dir, codes.roster_file).string();
      return run_codes(codes);
    }
    settings.lab.class_dir = std::filesystem::absolute(of_roster(dir, settings.lab.roster_file)).lexically_normal();
    settings.lab.wait = std::chrono::minutes(wait_minutes);
    return run_sala(settings);
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace voctest::lab

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return voctest::lab::run(argc, argv);
  } catch (...) {
    std::fputs("tarvelin-sala: erro inesperado\n", stderr);
    return 1;
  }
}
