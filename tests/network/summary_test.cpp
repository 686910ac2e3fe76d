// The summary tables follow the tests as schools send, replace and erase.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/network/network_fixture.h"

using namespace voctest::network;

namespace {

class Summaries : public NetworkDatabase {
 protected:
  long count(const std::string& url, const std::string& sql) {
    auto c = connect(url);
    pqxx::read_transaction r(*c);
    return r.exec1(sql)[0].as<long>();
  }
  // Rows where a summary and a count made afresh from the tests differ.
  long differences() {
    const std::string groups =
        "SELECT count(*) FROM (SELECT ano, escola, coalesce(turma, '') turma, coalesce(serie, '') serie, "
        "coalesce(sexo, 0) sexo, count(*) testes, "
        "ARRAY[count(*) FILTER (WHERE (lista->0->>3)::int = 1), count(*) FILTER (WHERE (lista->0->>3)::int = 2), "
        "count(*) FILTER (WHERE (lista->0->>3)::int = 3), count(*) FILTER (WHERE (lista->0->>3)::int = 4)] nivel "
        "FROM rede.testes GROUP BY 1, 2, 3, 4, 5) f FULL JOIN (SELECT * FROM rede.resumo_grupos WHERE testes <> 0) r "
        "USING (ano, escola, turma, serie, sexo) WHERE f.testes IS DISTINCT FROM r.testes OR f.nivel IS DISTINCT FROM "
        "r.primeiro_nivel";
    const std::string professions =
        "SELECT count(*) FROM (SELECT ano, escola, coalesce(turma, '') turma, coalesce(serie, '') serie, "
        "coalesce(sexo, 0) sexo, (item->>0)::smallint profissao, count(*) entre_cinco, "
        "count(*) FILTER (WHERE lugar = 1) primeiro FROM rede.testes, jsonb_array_elements(lista) WITH ORDINALITY "
        "AS l(item, lugar) WHERE lugar <= 5 GROUP BY 1, 2, 3, 4, 5, 6) f FULL JOIN (SELECT * FROM "
        "rede.resumo_profissoes WHERE entre_cinco <> 0) r USING (ano, escola, turma, serie, sexo, profissao) "
        "WHERE f.entre_cinco IS DISTINCT FROM r.entre_cinco OR f.primeiro IS DISTINCT FROM r.primeiro";
    return count(owner_url(), groups) + count(owner_url(), professions);
  }
};

TEST_F(Summaries, FollowEverySendReplacementAndErasure) {
  prepare();
  const std::string a = school("35000001", "Leste 1"), b = school("35000002", "Norte");
  std::vector<NetworkTest> tests;
  for (int n = 0; n < 40; ++n) {
    NetworkTest t = made_up_test("35000001", n);
    t.group = n % 3 == 0 ? "9A" : "9B";
    if (n % 7 == 0) t.sex.reset();
    if (n % 5 == 0) t.grade.reset();
    t.ranked = {{10 + n % 6, 40, 50, 1 + n % 4},
                {20, 39, 48, 2},
                {30, 38, 47, 3},
                {40, 37, 46, 1},
                {50, 36, 45, 2},
                {60, 35, 44, 4}};
    tests.push_back(t);
  }
  send_batch(*connect(a), tests);
  send_batch(*connect(b), {made_up_test("35000002", 1), made_up_test("35000002", 2)});
  EXPECT_EQ(differences(), 0);
  EXPECT_EQ(count(owner_url(), "SELECT sum(testes) FROM rede.resumo_grupos"), 42);
  // Not the sixth place: only the first five count.
  EXPECT_EQ(count(owner_url(), "SELECT count(*) FROM rede.resumo_profissoes WHERE profissao = 60"), 0);

  tests[3].ranked[0].index = 99;  // archived again
  tests[4].group = "9C";
  send_batch(*connect(a), {tests[3], tests[4]});
  EXPECT_EQ(differences(), 0);
  erase_student(*connect(a), tests[5].pseudonym, "35000001");
  EXPECT_EQ(differences(), 0);
  EXPECT_EQ(count(owner_url(), "SELECT sum(testes) FROM rede.resumo_grupos"), 41);

  // Each role reads the summaries of what it may read.
  auto o = owner();
  const NewRole dre = add_dre(*o, "Norte");
  EXPECT_EQ(count(pg_.url(dre.role, dre.password), "SELECT sum(testes) FROM rede.resumo_grupos"), 2);
  EXPECT_EQ(count(a, "SELECT sum(testes) FROM rede.resumo_grupos"), 39);
  EXPECT_EQ(count(a, "SELECT count(*) FROM rede.resumo_profissoes WHERE escola <> '35000001'"), 0);
}

}  // namespace
