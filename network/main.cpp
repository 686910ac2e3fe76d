// tarvelin-rede: the school network's PostgreSQL, for the secretariat's
// staff: the schema and its migrations, the roles of the schools, DREs and
// readers, and the erasure of a student's rows.

#include <CLI/CLI.hpp>

#include <pthread.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <string>

#include "counsellor/command_line.h"
#include "network/database.h"
#include "network/migrations.h"
#include "network/panel.h"
#include "network/roles.h"
#include "network/sending.h"

namespace voctest::network {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr const char* kProgram = "tarvelin-rede";

void error(const std::string& message) { std::cerr << kProgram << ": " << message << "\n"; }

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Blocks until SIGINT or SIGTERM, which block_stop_signals kept from
// every thread started after it.
void block_stop_signals() {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
void wait_for_signal() {
  const sigset_t signals = stop_signals();
  int got = 0;
  sigwait(&signals, &got);
}

int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// What a new role needs to connect: the address without the password, for
// the command line, and the password apart, for libpq's password file.
void say_role(const std::string& url, const NewRole& made, const std::string& what) {
  std::string where;
  try {
    where = url_without_secret(url_for_role(url, made.role, ""));
  } catch (const std::exception& e) {
    where = e.what();
  }
  std::cout << "Papel " << made.role << " pronto para " << what << ".\n"
            << "Endereço (sem a senha): " << where << "\n"
            << "Senha (mostrada só agora; criar o papel de novo troca a senha): " << made.password << "\n"
            << "Guarde-a no arquivo de senhas do PostgreSQL de quem vai conectar (~/.pgpass, modo 0600), numa "
               "linha HOST:PORTA:BANCO:"
            << made.role << ":SENHA, em vez de pô-la no endereço.\n";
}

template <typename Body>
int with_database(const std::string& url, Body body) {
  try {
    auto connection = connect(url);
    return body(*connection);
  } catch (const std::invalid_argument& e) {
    error(e.what());
    return kUsage;
  } catch (const pqxx::broken_connection& e) {
    error(std::string("não foi possível conectar ao banco: ") + e.what());
  } catch (const pqxx::insufficient_privilege& e) {
    error(std::string("o banco recusou: ") + e.what());
  } catch (const std::exception& e) {
    error(e.what());
  }
  return kFailed;
}

}  // namespace
}  // namespace voctest::network

int main(int argc, char** argv) try {
  using namespace voctest::network;
  CLI::App app(
      "A rede de escolas no PostgreSQL: o banco, os papéis das escolas, DREs e leitores, e a exclusão de "
      "um aluno.",
      kProgram);
  voctest::counsellor::portuguese_command_line(app, std::string(kProgram) + " " + TARVELIN_VERSION, {});
  app.require_subcommand(1);
  app.footer("Estado de saída: 0 tudo certo, 1 o banco falhou ou recusou, 2 uso incorreto.");

  std::string url;
  auto* prepara = app.add_subcommand("prepara", "cria ou atualiza o esquema do banco (as migrações que faltam)");
  prepara->add_option("URL", url, "endereço do banco (postgresql://...), como dono do esquema")->required();

  std::string inep, dre_name;
  auto* escola = app.add_subcommand("escola", "cria o papel de uma escola (ou troca sua senha) e diz como conectar");
  escola->add_option("INEP", inep, "código INEP da escola (8 algarismos)")->required();
  escola->add_option("--dre", dre_name, "a DRE da escola")->required()->type_name("NOME");
  escola->add_option("URL", url, "endereço do banco, como dono do esquema")->required();

  auto* dre = app.add_subcommand("dre", "cria o papel de uma DRE (ou troca sua senha): lê as suas escolas");
  dre->add_option("NOME", dre_name, "nome da DRE")->required();
  dre->add_option("URL", url, "endereço do banco, como dono do esquema")->required();

  std::string reader;
  auto* leitor =
      app.add_subcommand("leitor", "cria o papel de um leitor da rede (ou troca sua senha): lê todas as escolas");
  leitor->add_option("NOME", reader, "nome do leitor")->required();
  leitor->add_option("URL", url, "endereço do banco, como dono do esquema")->required();

  std::string pseudonym;
  auto* apaga = app.add_subcommand("apaga", "apaga da rede todos os testes de um aluno (e o histórico deles)");
  apaga->add_option("PSEUDONIMO", pseudonym, "o pseudônimo do aluno na rede (64 algarismos hexadecimais)")->required();
  apaga->add_option("URL", url, "endereço do banco, como dono do esquema")->required();

  std::string address = "127.0.0.1";
  int port = 8852;
  int threshold = kDefaultThreshold;
  auto* painel =
      app.add_subcommand("painel", "a página da rede no navegador: entrar com um papel da rede ou de uma DRE");
  painel->add_option("URL", url, "endereço do banco, como o papel do endereço com chave mostrado ao iniciar")
      ->required();
  painel->add_option("--endereco", address, "o endereço em que escuta (padrão 127.0.0.1, só esta máquina)")
      ->type_name("A");
  painel->add_option("--porta", port, "a porta (padrão 8852; 0: uma livre)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535).description(""));
  painel->add_option("--limite", threshold, "grupos com menos alunos que isso não são mostrados (padrão 10, mínimo 5)")
      ->type_name("N")
      ->check(CLI::Range(kMinThreshold, 1000).description(""));

  for (CLI::App* sub : {prepara, escola, dre, leitor, apaga, painel})
    sub->set_help_flag("-h,--help", "mostra esta ajuda e termina");

  if (const auto status = voctest::counsellor::parse_command_line(app, argc, argv, [](const CLI::ParseError& e) {
        error(voctest::counsellor::usage_message(e));
        std::cerr << "Veja: " << kProgram << " --help\n";
        return kUsage;
      }))
    return *status;

  if (*prepara) {
    return with_database(url, [](pqxx::connection& c) {
      // The years ahead have their partitions before a school sends them.
      const Preparation done = prepare_database(c, this_year() + 2);
      if (done.applied.empty()) {
        std::cout << "O esquema já estava atualizado.\n";
      } else {
        for (const std::string& m : done.applied) std::cout << "Aplicada: " << m << "\n";
      }
      if (done.partitions > 0) std::cout << "Partições de anos criadas: " << done.partitions << "\n";
      return kOk;
    });
  }
  if (*escola) {
    return with_database(url, [&](pqxx::connection& c) {
      const NewRole made = add_school(c, inep, dre_name);
      say_role(url, made, "a escola " + inep + " (DRE " + dre_name + ")");
      std::cout << "Na escola: tarvelin-relatorio envia --rede '"
                << url_without_secret(url_for_role(url, made.role, "")) << "' --escola " << inep
                << " --chave-rede ARQUIVO-DA-CHAVE\n";
      return kOk;
    });
  }
  if (*dre) {
    return with_database(url, [&](pqxx::connection& c) {
      say_role(url, add_dre(c, dre_name), "a DRE " + dre_name);
      return kOk;
    });
  }
  if (*leitor) {
    return with_database(url, [&](pqxx::connection& c) {
      say_role(url, add_reader(c, reader), "o leitor " + reader);
      return kOk;
    });
  }
  if (*painel) {
    block_stop_signals();
    try {
      NetworkPanel panel({url, threshold});
      if (const auto problem = panel.listen(address, port)) {
        error(*problem);
        return kFailed;
      }
      const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
      std::cout << "Página da rede em http://" << host << ":" << panel.port() << "/\n"
                << "Entrar como o papel do endereço dado: http://" << host << ":" << panel.port()
                << "/?chave=" << panel.key() << "\n"
                << "Ctrl+C termina.\n"
                << std::flush;
      panel.start();
      wait_for_signal();
      panel.stop();
      return kOk;
    } catch (const std::exception& e) {
      error(e.what());
      return kFailed;
    }
  }
  if (*apaga) {
    if (pseudonym.size() != 64 || pseudonym.find_first_not_of("0123456789abcdef") != std::string::npos) {
      error("pseudônimo inválido: são 64 algarismos hexadecimais (0-9, a-f)");
      return kUsage;
    }
    return with_database(url, [&](pqxx::connection& c) {
      const Erased erased = erase_student(c, pseudonym);
      std::cout << "Apagados da rede: " << erased.tests << " teste(s) e " << erased.history
                << " versão(ões) anterior(es).\n";
      return kOk;
    });
  }
  return kUsage;
} catch (const std::exception& e) {
  std::cerr << "tarvelin-rede: " << e.what() << "\n";
  return 1;
} catch (...) {
  std::cerr << "tarvelin-rede: erro inesperado\n";
  return 1;
}
