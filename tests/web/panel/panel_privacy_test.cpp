#include <filesystem>
#include <fstream>

#include "school/settings.h"
#include "tests/web/panel/panel_fixture.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;
using namespace voctest::web;

namespace {

// One directory with the year in the roster: Ana under her school number
// in 2020 and 2021, Bruno in 2021.
class PanelPrivacy : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    put("ana9a.krk", archive_bytes(4));
    put("ana10b.krk", archive_bytes(9));
    put("bruno.krk", archive_bytes(2));
    put("alunos.csv",
        "id;arquivo;nome;turma;ano;observacoes\r\n2024001;ana9a;Ana Souza;9A;2020;NEE apoio\r\n"
        "2024001;ana10b;Ana Souza;10B;2021;\r\n;bruno;Bruno Lima;9A;2021;\r\n");
  }
};

TEST_F(PanelPrivacy, NoPageIsKeptByTheBrowserOrNamedToAnotherSite) {
  for (const char* path : {"/", "/aluno/ana9a", "/aluno/ana9a/evolucao", "/aluno/ana9a/csv", "/painel.css", "/nada"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer") << path;
  }
}

TEST_F(PanelPrivacy, TheNotesShowOnlyWhenAskedFor) {
  const std::string page = body_of("/aluno/ana9a");
  EXPECT_TRUE(contains(page, "<dt>Observações</dt><dd><details><summary>mostrar</summary>NEE apoio</details></dd>"))
      << page;
}

TEST_F(PanelPrivacy, EvolucaoShowsEverySittingAndWhatChanged) {
  EXPECT_TRUE(contains(body_of("/aluno/ana10b"), "<a href=\"/aluno/ana10b/evolucao\">Evolução</a>"));
  const std::string page = body_of("/aluno/ana10b/evolucao");
  EXPECT_TRUE(contains(page, "<h1>Evolução de Ana Souza</h1>")) << page;
  const auto old_one = page.find(">ana9a.krk<"), new_one = page.find(">ana10b.krk<");
  ASSERT_NE(old_one, std::string::npos) << page;
  ASSERT_NE(new_one, std::string::npos);
  EXPECT_LT(old_one, new_one) << "oldest first";
  EXPECT_TRUE(contains(page, "<h2>De 2020 (ana9a) para 2021 (ana10b)</h2>")) << page;
  EXPECT_TRUE(contains(page, "<h3>As cinco primeiras então</h3>"));
  EXPECT_TRUE(contains(page, "entre as dez primeiras"));
  // Every answer 5 in both: no correlation is defined.
  EXPECT_TRUE(contains(page, "Correlação das 180 respostas: nenhuma")) << page;
  EXPECT_TRUE(contains(page, "Nenhuma resposta mudou 5 pontos ou mais."));
  EXPECT_FALSE(contains(page, "bruno"));
  EXPECT_EQ(get("/aluno/ninguem/evolucao")->status, 404);
}

TEST_F(PanelPrivacy, TheIndexSaysHowManyTestsArePastTheRetention) {
  EXPECT_FALSE(contains(body_of("/"), "retenção"));
  panel->stop();
  write_settings(dir, {.school = "", .counsellor = "", .retention_years = 1});
  panel = std::make_unique<PanelServer>(dir, settings());
  ASSERT_FALSE(panel->listen(0));
  panel->start();
  // Everyone's last sitting is in 2021, long past a retention of one year.
  EXPECT_TRUE(contains(body_of("/"), "3 testes deste diretório passaram da retenção de 1 anos")) << body_of("/");
}

}  // namespace
