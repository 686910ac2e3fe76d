// tarvelin-rede as the secretariat's staff run it.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/network/network_fixture.h"
#include "web/client.h"

using namespace voctest::network;

namespace {

class RedeCommand : public NetworkDatabase {};

std::string password_in(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("Senha [^:]*: ([A-Za-z0-9_-]{32})\n")) ? m[1].str() : "";
}

TEST_F(RedeCommand, PreparesOnceAndMakesASchoolThatCanConnect) {
  // Every statement logged, as a careless server might: the password must not be among them.
  pg_.exec("ALTER SYSTEM SET log_statement = 'all'");
  pg_.exec("SELECT pg_reload_conf()");
  const ProgramRun first = run_program("tarvelin-rede", {"prepara", owner_url()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Aplicada: 001_esquema.sql\n"), std::string::npos) << first.out;
  const ProgramRun again = run_program("tarvelin-rede", {"prepara", owner_url()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "O esquema já estava atualizado.\n");

  const ProgramRun made = run_program("tarvelin-rede", {"escola", "35000001", "--dre", "Leste 1", owner_url()});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string password = password_in(made.out);
  ASSERT_FALSE(password.empty()) << made.out;
  EXPECT_NE(made.out.find("Papel tarvelin_escola_35000001 pronto"), std::string::npos) << made.out;
  // The address shown for the school has no password, nor the owner's.
  EXPECT_NE(made.out.find("postgresql://tarvelin_escola_35000001@/rede?host="), std::string::npos) << made.out;
  EXPECT_EQ(made.out.find(kOwnerPassword), std::string::npos);
  auto school = connect(pg_.url("tarvelin_escola_35000001", password));
  send_batch(*school, {made_up_test("35000001", 1)});
  EXPECT_EQ(pg_.log().find(password), std::string::npos);
  EXPECT_NE(pg_.log().find("SCRAM-SHA-256$4096:"), std::string::npos);
}

TEST_F(RedeCommand, ErasesAStudentFromEverySchool) {
  prepare();
  const std::string a = school("35000001", "Leste 1"), b = school("35000002", "Norte");
  NetworkTest t1 = made_up_test("35000001", 1), t2 = made_up_test("35000002", 7), other = made_up_test("35000001", 2);
  t2.pseudonym = t1.pseudonym;
  send_batch(*connect(a), {t1, other});
  send_batch(*connect(b), {t2});
  t1.group = "9B";  // archived again: the earlier row kept as history
  send_batch(*connect(a), {t1});
  const ProgramRun erased = run_program("tarvelin-rede", {"apaga", t1.pseudonym, owner_url()});
  ASSERT_EQ(erased.status, 0) << erased.err;
  EXPECT_EQ(erased.out, "Apagados da rede: 2 teste(s) e 1 versão(ões) anterior(es).\n");
  auto o = owner();
  pqxx::read_transaction r(*o);
  EXPECT_EQ(r.exec1("SELECT count(*) FROM rede.testes")[0].as<int>(), 1);
  EXPECT_EQ(r.exec1("SELECT count(*) FROM rede.testes_historico")[0].as<int>(), 0);
}

TEST_F(RedeCommand, ThePageStartsOnLoopbackPrintsItsKeyAndEndsOnSigterm) {
  prepare();
  const std::string log = (std::filesystem::temp_directory_path() / ("painel." + std::to_string(::getpid()))).string();
  auto page = start_program("tarvelin-rede", {"painel", "--porta", "0", owner_url()}, log);
  std::smatch m;
  std::string out;
  for (int k = 0;
       k < 500 && !std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?chave=([0-9a-f]{48})\n"));
       ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = file_text(log);
  }
  ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?chave=([0-9a-f]{48})\n")))
      << out;
  EXPECT_EQ(out.find(kOwnerPassword), std::string::npos) << out;
  voctest::web::Client c("127.0.0.1", std::stoi(m[1].str()));
  const auto keyed = c.Get("/?chave=" + m[2].str());
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->status, 302);
  ::kill(page->pid(), SIGTERM);
  const int status = page->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << file_text(log);
  std::filesystem::remove(log);
}

TEST_F(RedeCommand, RefusesWhatCannotBeRight) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"escola", "3500001", "--dre", "Norte", owner_url()}, 2, "código INEP da escola inválido"},
      {{"escola", "35000001", owner_url()}, 2, "--dre"},
      {{"apaga", "abc", owner_url()}, 2, "pseudônimo inválido"},
      {{"prepara", "postgresql://dono@/rede?host=/nao/existe"}, 1, "não foi possível conectar"},
      {{"prepara", pg_.url("dono", "errada")}, 1, "password authentication failed"},
      {{"prepara", "postgresql://dono@/rede?nenhuma_opcao=1"}, 2, "endereço do banco ilegível"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program("tarvelin-rede", c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("errada"), std::string::npos) << run.err;
  }
}

}  // namespace
