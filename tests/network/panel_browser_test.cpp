// The network's page in Debian's chromium: a person logs in through the
// form, finds a view with its charts, and axe-core finds nothing wrong.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network/panel.h"
#include "network/roles.h"
#include "tests/lab/web/navegador.h"
#include "tests/network/network_fixture.h"

using namespace voctest::network;
using namespace voctest::browser_test;

namespace {

class PanelBrowser : public NetworkDatabase {
 protected:
  void SetUp() override {
    if (const std::string missing = browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    prepare();
    for (const auto& [inep, count] : std::vector<std::pair<std::string, int>>{{"35000001", 30}, {"35000002", 6}}) {
      std::vector<NetworkTest> tests;
      for (int n = 0; n < count; ++n) tests.push_back(made_up_test(inep, n + 100 * (inep == "35000002")));
      send_batch(*connect(school(inep, "Leste 1")), tests);
    }
    auto o = owner();
    dre_ = add_dre(*o, "Leste 1");
    panel_ = std::make_unique<NetworkPanel>(PanelSettings{pg_.url(dre_.role, dre_.password)});
    ASSERT_FALSE(panel_->listen("127.0.0.1", 0));
    panel_->start();
  }
  void TearDown() override {
    if (panel_) panel_->stop();
  }
  NewRole dre_;
  std::unique_ptr<NetworkPanel> panel_;
};

TEST_F(PanelBrowser, ALoginAViewAndNoAxeViolation) {
  Navegador b;
  const std::string base = "http://127.0.0.1:" + std::to_string(panel_->port());
  b.open("p", base + "/");
  EXPECT_EQ(b.axe("p"), nlohmann::json::array());
  b.call({{"op", "clicar"}, {"pagina", "p"}, {"seletor", "#papel"}});
  b.type("p", dre_.role);
  b.call({{"op", "clicar"}, {"pagina", "p"}, {"seletor", "#senha"}});
  b.type("p", dre_.password);
  b.call({{"op", "clicar"}, {"pagina", "p"}, {"seletor", "button[type=submit]"}});
  b.call({{"op", "esperar_seletor"}, {"pagina", "p"}, {"seletor", "#grupos"}});
  // The network as far as this role reads it: its own DRE.
  EXPECT_EQ(b.eval("p", "document.title"), "Rede, 2026");
  b.call({{"op", "clicar"}, {"pagina", "p"}, {"seletor", "a[href$='dre=Leste%201']"}});
  b.call({{"op", "esperar_seletor"}, {"pagina", "p"}, {"seletor", "input[name=dre]"}, {"estado", "attached"}});
  EXPECT_EQ(b.eval("p", "document.title"), "DRE Leste 1, 2026");
  // A school of the DRE, by its link; the other school's six hide it.
  b.call({{"op", "clicar"}, {"pagina", "p"}, {"seletor", "a[href$='escola=35000002']"}});
  b.call({{"op", "esperar_seletor"},
          {"pagina", "p"},
          {"seletor", "input[name=escola][value='35000002']"},
          {"estado", "attached"}});
  EXPECT_EQ(b.eval("p", "document.querySelector('#total').textContent.startsWith('Testes: menos de 10')"), true);
  // The DRE's view, narrowed to the girls, with its charts.
  const nlohmann::json girls =
      b.call({{"op", "ir"}, {"pagina", "p"}, {"url", base + "/visao?ano=2026&dre=Leste%201&sexo=2"}});
  EXPECT_EQ(girls["status"], 200);
  EXPECT_EQ(b.eval("p", "document.querySelectorAll('svg[role=img]').length > 2"), true);
  EXPECT_EQ(b.eval("p", "document.querySelector('#niveis tbody th').textContent"), "Superior");
  EXPECT_EQ(b.axe("p"), nlohmann::json::array());
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "p"}})["erros"], nlohmann::json::array());
}

}  // namespace
