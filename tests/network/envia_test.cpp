// tarvelin-relatorio envia: a school's tests sent to the network.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "tests/network/network_fixture.h"
#include "tests/support/ring.h"

using namespace voctest::network;
namespace fs = std::filesystem;

namespace {

class Envia : public NetworkDatabase {
 protected:
  void SetUp() override {
    prepare();
    url_ = school("35000001", "Leste 1");
    key_ = network_key_file(dir_.path());
    top_ = fs::path(dir_.path()) / "escola";
    make_archives(top_ / "2025", 2, 1);
    make_archives(top_ / "2026", 3, 2);
    write_text(top_ / "2025" / "alunos.csv",
               "arquivo;nome;turma;id;serie;nascimento\r\n"
               "aluno1;Mariana Souza;9A;inep:123456789012;9.º ano;04/03/2011\r\n"
               "aluno2;João Lima;9A;1234;9.º ano;2011\r\n");
    write_text(top_ / "2026" / "alunos.csv",
               "arquivo;nome;turma;id;serie;nascimento\r\n"
               "aluno1;Mariana Souza;1A;inep:123456789012;1.ª série;2011-03-04\r\n"
               "aluno2;João Lima;1A;1234;1.ª série;\r\n"
               "aluno3;Ana Prado;1B;;\"1.ª série\";2010\r\n");
  }
  ProgramRun envia(std::vector<std::string> more = {}, const std::string& url = "") {
    std::vector<std::string> args{"envia",        "--rede",     url.empty() ? url_ : url, "--escola", "35000001",
                                  "--chave-rede", key_.string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(top_.string());
    return run_program("tarvelin-relatorio", args);
  }
  pqxx::result owner_query(const std::string& sql) {
    auto o = owner();
    pqxx::read_transaction r(*o);
    return r.exec(sql);
  }
  TempDir dir_;
  std::string url_;
  fs::path key_, top_;
};

TEST_F(Envia, SendsEveryYearOnceWithoutNamesAndLogsIt) {
  const ProgramRun first = envia();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "Enviados à rede: 5 teste(s) novo(s), 0 substituído(s) (o anterior fica no histórico), 0 já estava(m) "
            "lá.\n");
  const pqxx::result rows = owner_query(
      "SELECT ano, turma, serie, nascimento, pseudonimo_tipo, dre, length(respostas), jsonb_array_length(lista) > 0, "
      "row_to_json(t)::text FROM rede.testes t ORDER BY ano, turma, pseudonimo_tipo");
  ASSERT_EQ(rows.size(), 5u);
  struct Expected {
    int year;
    std::string group, grade, birth, kind;
  };
  // A date in `nascimento` is not a year of birth, and is not sent.
  const std::vector<Expected> expected = {{2025, "9A", "9.º ano", "2011", "escola"},
                                          {2025, "9A", "9.º ano", "", "inep"},
                                          {2026, "1A", "1.ª série", "", "escola"},
                                          {2026, "1A", "1.ª série", "", "inep"},
                                          {2026, "1B", "1.ª série", "2010", "escola"}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const pqxx::row& r = rows[static_cast<pqxx::row::size_type>(k)];
    EXPECT_EQ(r[0].as<int>(), expected[k].year);
    EXPECT_EQ(r[1].as<std::string>(), expected[k].group);
    EXPECT_EQ(r[2].as<std::string>(), expected[k].grade);
    EXPECT_EQ(r[3].is_null() ? "" : r[3].as<std::string>(), expected[k].birth);
    EXPECT_EQ(r[4].as<std::string>(), expected[k].kind);
    EXPECT_EQ(r[5].as<std::string>(), "Leste 1");
    EXPECT_EQ(r[6].as<int>(), 180);
    EXPECT_TRUE(r[7].as<bool>());
    const std::string whole = r[8].as<std::string>();
    for (const char* secret : {"Mariana", "Lima", "Prado", "aluno", "123456789012", "1234\"", "04/03", "03-04"})
      EXPECT_EQ(whole.find(secret), std::string::npos) << secret << " in " << whole;
  }
  // One student across the years is one pseudonym.
  EXPECT_EQ(
      owner_query("SELECT count(DISTINCT pseudonimo) FROM rede.testes WHERE pseudonimo_tipo = 'inep'")[0][0].as<int>(),
      1);

  const ProgramRun again = envia();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("0 teste(s) novo(s), 0 substituído(s)"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("5 já estava(m) lá"), std::string::npos) << again.out;
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes")[0][0].as<int>(), 5);

  // The send is in the outputs log, by pseudonyms, without the role's password.
  std::ifstream log(top_ / ".tarvelin" / "saidas.jsonl");
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(log, line);) entries.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["subcomando"], "envia");
  EXPECT_EQ(entries[0]["caminho"].get<std::string>().rfind("rede postgresql://tarvelin_escola_35000001@/rede?", 0), 0u)
      << entries[0].dump();
  EXPECT_EQ(entries[0]["alunos"].size(), 3u);
  const std::string password = url_.substr(url_.find(':', 13) + 1, 32);
  EXPECT_EQ(entries[0].dump().find(password), std::string::npos);
}

TEST_F(Envia, ATestArchivedAgainReplacesItsRowAndKeepsTheEarlierOne) {
  ASSERT_EQ(envia().status, 0);
  // aluno2 of 2026 saved again with other answers.
  make_archives(top_ / "outro", 3, 99);
  fs::copy_file(top_ / "outro" / "aluno2.krk", top_ / "2026" / "aluno2.krk", fs::copy_options::overwrite_existing);
  fs::remove_all(top_ / "outro");
  const ProgramRun run = envia();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("0 teste(s) novo(s), 1 substituído(s)"), std::string::npos) << run.out;
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes")[0][0].as<int>(), 5);
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes WHERE versao = 2")[0][0].as<int>(), 1);
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes_historico h JOIN rede.testes t USING (ano, id) "
                        "WHERE h.respostas <> t.respostas")[0][0]
                .as<int>(),
            1);
}

TEST_F(Envia, TheSameNationalIdInAnotherSchoolIsTheSamePseudonym) {
  ASSERT_EQ(envia().status, 0);
  const std::string other = school("35000002", "Norte");
  const fs::path second = fs::path(dir_.path()) / "outra";
  make_archives(second, 1, 7);
  write_text(second / "alunos.csv", "arquivo;nome;turma;id;ano\naluno1;Mariana S.;2A;INEP:123456789012;2027\n");
  const ProgramRun run = run_program("tarvelin-relatorio", {"envia", "--rede", other, "--escola", "35000002",
                                                            "--chave-rede", key_.string(), second.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(owner_query("SELECT count(DISTINCT escola), count(DISTINCT pseudonimo) FROM rede.testes "
                        "WHERE pseudonimo_tipo = 'inep'")[0][0]
                .as<int>(),
            2);
  EXPECT_EQ(
      owner_query("SELECT count(DISTINCT pseudonimo) FROM rede.testes WHERE pseudonimo_tipo = 'inep'")[0][0].as<int>(),
      1);
}

TEST_F(Envia, ErasesOnlyThisSchoolsRowsOfAStudent) {
  ASSERT_EQ(envia().status, 0);
  // The same student sent by another school stays: that is the network's to erase.
  const std::string other = school("35000002", "Norte");
  const fs::path second = fs::path(dir_.path()) / "outra";
  make_archives(second, 1, 7);
  write_text(second / "alunos.csv", "arquivo;nome;turma;id;ano\naluno1;Mariana S.;2A;inep:123456789012;2027\n");
  ASSERT_EQ(run_program("tarvelin-relatorio", {"envia", "--rede", other, "--escola", "35000002", "--chave-rede",
                                               key_.string(), second.string()})
                .status,
            0);
  const ProgramRun erased = envia({"--apaga", "inep:123456789012"});
  ASSERT_EQ(erased.status, 0) << erased.err;
  EXPECT_NE(erased.out.find("Apagados da rede (só os desta escola): 2 teste(s)"), std::string::npos) << erased.out;
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes WHERE escola = '35000001'")[0][0].as<int>(), 3);
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes WHERE escola = '35000002'")[0][0].as<int>(), 1);
  // A student without a national id, by an archive's name.
  const ProgramRun by_name = envia({"--apaga", "aluno3"});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_NE(by_name.out.find(": 1 teste(s)"), std::string::npos) << by_name.out;
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes WHERE escola = '35000001'")[0][0].as<int>(), 2);
}

TEST_F(Envia, TheSchoolsErasureNamesTheNetworkAsHoldingTheStudent) {
  ASSERT_EQ(envia().status, 0);
  const ProgramRun erased =
      run_program("tarvelin-relatorio", {"privacidade", "apaga", (top_ / "2026" / "aluno1").string(), "--sim"});
  ASSERT_EQ(erased.status, 0) << erased.err;
  EXPECT_NE(erased.out.find("  rede postgresql://tarvelin_escola_35000001@/rede?"), std::string::npos) << erased.out;
  EXPECT_NE(erased.out.find("envia --apaga"), std::string::npos) << erased.out;
  // The roster's row is gone; the national id still finds the network's rows.
  const ProgramRun network = envia({"--apaga", "inep:123456789012"});
  ASSERT_EQ(network.status, 0) << network.err;
  EXPECT_NE(network.out.find(": 2 teste(s)"), std::string::npos) << network.out;
}

TEST_F(Envia, RefusesWhatTheNetworkWouldNotTake) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  auto o = owner();
  const NewRole dre = add_dre(*o, "Leste 1");
  add_school(*o, "35000002", "Leste 1");
  const std::vector<Case> cases = {
      {{"envia", "--rede", url_, "--escola", "35000001", top_.string()}, 2, "falta a chave da rede"},
      {{"envia", "--rede", url_, "--chave-rede", key_.string(), top_.string()}, 2, "falta o código INEP"},
      {{"envia", "--rede", url_, "--escola", "3500001", "--chave-rede", key_.string(), top_.string()},
       2,
       "código INEP da escola inválido"},
      {{"envia", "--rede", url_, "--escola", "35000001", "--dre", "Norte", "--chave-rede", key_.string(),
        top_.string()},
       1,
       "a escola 35000001 é da DRE \"Leste 1\", não de \"Norte\""},
      // This school's role sending as another school: refused by the database.
      {{"envia", "--rede", url_, "--escola", "35000002", "--chave-rede", key_.string(), top_.string()},
       1,
       "row-level security"},
      {{"envia", "--rede", pg_.url(dre.role, dre.password), "--escola", "35000001", "--chave-rede", key_.string(),
        top_.string()},
       1,
       "permission denied"},
      {{"envia", "--rede", pg_.url("tarvelin_escola_35000001", "errada"), "--escola", "35000001", "--chave-rede",
        key_.string(), top_.string()},
       1,
       "password authentication failed"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program("tarvelin-relatorio", c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  EXPECT_EQ(owner_query("SELECT count(*) FROM rede.testes")[0][0].as<int>(), 0);
}

TEST_F(Envia, TakesTheSchoolAndKeyFromTheSettings) {
  fs::create_directories(top_ / ".tarvelin");
  fs::copy_file(key_, top_ / ".tarvelin" / "chave-rede.txt");
  write_text(
      top_ / ".tarvelin" / "configuracao.json",
      R"({"conselheiro": "Marta", "rede": {"escola": "35000001", "dre": "Leste 1", "chave": "chave-rede.txt"}})");
  const ProgramRun run = run_program("tarvelin-relatorio", {"envia", "--rede", url_, top_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("5 teste(s) novo(s)"), std::string::npos) << run.out;
}

}  // namespace
