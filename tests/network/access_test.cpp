// What each role may read and write, as the database enforces it.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/network/network_fixture.h"

using namespace voctest::network;

namespace {

class Access : public NetworkDatabase {
 protected:
  void SetUp() override {
    prepare();
    a_ = school("35000001", "Leste 1");
    b_ = school("35000002", "Leste 1");
    c_ = school("35000003", "Norte");
    send(a_, {made_up_test("35000001", 1), made_up_test("35000001", 2)});
    send(b_, {made_up_test("35000002", 1)});
    send(c_, {made_up_test("35000003", 1)});
  }
  static void send(const std::string& url, const std::vector<NetworkTest>& tests) {
    auto c = connect(url);
    send_batch(*c, tests);
  }
  long count(const std::string& url, const std::string& sql) {
    auto c = connect(url);
    pqxx::read_transaction r(*c);
    return r.exec1(sql)[0].as<long>();
  }
  // The error the database gives the statement, empty when it took it.
  static std::string refusal(const std::string& url, const std::string& sql) {
    auto c = connect(url);
    try {
      pqxx::work w(*c);
      w.exec(sql);
      w.commit();
    } catch (const pqxx::sql_error& e) {
      return e.what();
    }
    return "";
  }
  std::string a_, b_, c_;
};

TEST_F(Access, ASchoolReadsOnlyItsOwnRows) {
  EXPECT_EQ(count(a_, "SELECT count(*) FROM rede.testes"), 2);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM rede.testes WHERE escola <> '35000001'"), 0);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM rede.escolas"), 1);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM rede.dres"), 0);
  EXPECT_EQ(count(b_, "SELECT count(*) FROM rede.testes"), 1);
  EXPECT_EQ(sent_tests(*connect(a_), "35000002").size(), 0u);
}

TEST_F(Access, ASchoolCannotWriteAnotherSchoolsRows) {
  // Statements that touch nothing of another school's change nothing; those
  // that would write one are refused by the database itself.
  struct Case {
    std::string sql;
    std::string refused;  // empty: taken, but without effect on the others
  };
  const std::vector<Case> cases = {
      {"DELETE FROM rede.testes WHERE escola = '35000002'", ""},
      {"DELETE FROM rede.testes_historico", ""},
      {"UPDATE rede.testes SET turma = 'x' WHERE escola = '35000002'", ""},
      {"UPDATE rede.testes SET escola = '35000002'", "row-level security"},
      {"INSERT INTO rede.testes SELECT * FROM rede.testes WHERE false", ""},
      {"INSERT INTO rede.testes (ano, id, escola, dre, pseudonimo, pseudonimo_tipo, mes, modo, respostas, lista, "
       "conteudo) VALUES (2026, repeat('b', 32), '35000002', NULL, repeat('c', 64), 'inep', 3, 'capacidade', "
       "repeat('5', 180), '[]', repeat('d', 64))",
       "row-level security"},
      {"SELECT count(*) FROM rede.testes_2026", "permission denied"},
      {"DELETE FROM rede.testes_2026", "permission denied"},
      {"SELECT count(*) FROM rede_migracoes", "permission denied"},
      {"INSERT INTO rede.escolas VALUES ('35000009', 'Norte', 'x')", "permission denied"},
      {"TRUNCATE rede.testes", "permission denied"},
      {"SELECT rede.garante_particoes(2040)", "permission denied"},
  };
  for (const Case& c : cases) {
    const std::string said = refusal(a_, c.sql);
    if (c.refused.empty()) {
      EXPECT_EQ(said, "") << c.sql;
    } else {
      EXPECT_NE(said.find(c.refused), std::string::npos) << c.sql << "\n" << said;
    }
  }
  auto o = owner();
  pqxx::read_transaction r(*o);
  EXPECT_EQ(r.exec1("SELECT count(*) FROM rede.testes WHERE escola = '35000002' AND turma = '9A'")[0].as<int>(), 1);
  EXPECT_EQ(r.exec1("SELECT count(*) FROM rede.testes")[0].as<int>(), 4);
}

TEST_F(Access, ADreReadsItsSchoolsAndAReaderTheWholeNetwork) {
  auto o = owner();
  const NewRole dre = add_dre(*o, "Leste 1");
  const NewRole reader = add_reader(*o, "Observatório da Rede");
  EXPECT_EQ(reader.role, "tarvelin_leitor_observatorio_da_rede");
  const std::string dre_url = pg_.url(dre.role, dre.password);
  const std::string reader_url = pg_.url(reader.role, reader.password);
  EXPECT_EQ(count(dre_url, "SELECT count(*) FROM rede.testes"), 3);
  EXPECT_EQ(count(dre_url, "SELECT count(*) FROM rede.escolas"), 2);
  EXPECT_EQ(count(reader_url, "SELECT count(*) FROM rede.testes"), 4);
  EXPECT_EQ(count(reader_url, "SELECT count(*) FROM rede.escolas"), 3);
  for (const std::string& url : {dre_url, reader_url}) {
    EXPECT_NE(refusal(url, "DELETE FROM rede.testes").find("permission denied"), std::string::npos);
    EXPECT_NE(refusal(url, "UPDATE rede.testes SET turma = 'x'").find("permission denied"), std::string::npos);
  }
  // A new password replaces the old one.
  const NewRole again = add_dre(*o, "Leste 1");
  EXPECT_NE(again.password, dre.password);
  EXPECT_THROW(connect(dre_url), pqxx::broken_connection);
  EXPECT_EQ(count(pg_.url(again.role, again.password), "SELECT count(*) FROM rede.testes"), 3);
}

TEST_F(Access, ASchoolReadsTheNetworksNormsNeverItsRows) {
  std::vector<NetworkTest> a, b;
  for (int n = 10; n < 157; ++n) a.push_back(made_up_test("35000001", n));
  for (int n = 10; n < 59; ++n) b.push_back(made_up_test("35000002", n));
  for (NetworkTest& t : a) t.sex = 2;
  for (NetworkTest& t : b) t.sex = 2;
  send(a_, a);
  send(b_, b);
  // 147 + 49 girls of 9.º ano, and the three of SetUp: one short of what a norm needs.
  const std::string norms = "SELECT count(*) FROM rede.normas(2026, '9.º ano', 2)";
  EXPECT_EQ(count(a_, norms), 0);
  send(b_, {[] {
         NetworkTest t = made_up_test("35000002", 99);
         t.sex = 2;
         return t;
       }()});
  EXPECT_EQ(count(a_, norms), 2);  // professions 37 and 12
  EXPECT_EQ(count(a_, "SELECT testes FROM rede.normas(2026, '9.º ano', 2) WHERE profissao = 37"), 200);
  // School A's own rows are 148 of them: the others it cannot read.
  EXPECT_EQ(count(a_, "SELECT count(*) FROM rede.testes WHERE sexo = 2"), 147 + 1);
}

TEST_F(Access, NamesAndCodesAreDataNotSql) {
  auto o = owner();
  const std::string odd = "Leste'; DROP TABLE rede.testes; --\"";
  const NewRole made = add_school(*o, "35000004", odd);
  EXPECT_EQ(made.role, "tarvelin_escola_35000004");
  EXPECT_EQ(count(owner_url(), "SELECT count(*) FROM rede.testes"), 4);
  pqxx::read_transaction r(*o);
  EXPECT_EQ(r.exec_params1("SELECT papel FROM rede.dres WHERE nome = $1", odd)[0].as<std::string>(),
            "tarvelin_dre_leste_drop_table_rede_testes");
  for (const char* bad : {"3500000", "350000011", "3500000x", "35000001'; --"})
    EXPECT_THROW(add_school(*o, bad, "Norte"), std::invalid_argument) << bad;
}

}  // namespace
