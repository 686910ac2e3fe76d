// The network's page: who logs in is PostgreSQL's to decide, what each
// sees is what its role reads, and small groups are never shown.

#include "network/panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/network/network_fixture.h"
#include "web/client.h"

using namespace voctest::network;
using voctest::web::Client;

namespace {

class Panel : public NetworkDatabase {
 protected:
  void SetUp() override {
    prepare();
    send("35000001", "Leste 1", 30);
    send("35000002", "Leste 1", 6);
    send("35000003", "Norte", 25);
    auto o = owner();
    dre_ = add_dre(*o, "Leste 1");
    reader_ = add_reader(*o, "observatorio");
    panel_ = std::make_unique<NetworkPanel>(PanelSettings{pg_.url(reader_.role, reader_.password)});
    ASSERT_FALSE(panel_->listen("127.0.0.1", 0));
    panel_->start();
  }
  void TearDown() override { panel_->stop(); }
  void send(const std::string& inep, const std::string& dre, int count) {
    std::vector<NetworkTest> tests;
    for (int n = 0; n < count; ++n) tests.push_back(made_up_test(inep, n));
    send_batch(*connect(school(inep, dre)), tests);
  }
  // The session cookie of a login, empty when refused.
  std::string login(Client& c, const std::string& role, const std::string& password, int* status = nullptr) {
    const auto r = c.request("POST", "/entrar", {{"Content-Type", "application/x-www-form-urlencoded"}},
                             "papel=" + role + "&senha=" + password);
    if (status) *status = r ? r->status : 0;
    if (!r || r->status != 302) return "";
    const std::string cookie = r->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  std::string get(Client& c, const std::string& target, const std::string& cookie, int* status = nullptr) {
    const auto r = c.Get(target, {{"Cookie", cookie}});
    if (status) *status = r ? r->status : 0;
    return r ? r->body : "";
  }
  NewRole dre_, reader_;
  std::unique_ptr<NetworkPanel> panel_;
};

TEST_F(Panel, ADreSeesItsSchoolsWithTheSmallOnesHidden) {
  Client c("127.0.0.1", panel_->port());
  const std::string cookie = login(c, dre_.role, dre_.password);
  ASSERT_FALSE(cookie.empty());
  const std::string top = get(c, "/visao?ano=2026", cookie);
  EXPECT_NE(top.find("Leste 1"), std::string::npos) << top;
  EXPECT_EQ(top.find("Norte"), std::string::npos) << top;
  const std::string schools = get(c, "/visao?ano=2026&dre=Leste%201", cookie);
  // 6 tests: "menos de 10"; the 30 of the other school would give it away
  // from the DRE's 36, so they are hidden too.
  EXPECT_NE(schools.find("<th scope=\"row\"><a href=\"/visao?ano=2026&amp;escola=35000002\">35000002</a></th>"
                         "<td>menos de 10</td>"),
            std::string::npos)
      << schools;
  EXPECT_NE(schools.find("35000001</a></th><td>oculto</td>"), std::string::npos) << schools;
  EXPECT_EQ(schools.find(">30<"), std::string::npos) << schools;
  EXPECT_EQ(schools.find(">6<"), std::string::npos) << schools;
  const std::string csv = get(c, "/visao.csv?ano=2026&dre=Leste%201", cookie);
  EXPECT_NE(csv.find("\"35000002\",\"menos de 10\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"35000001\",\"oculto\""), std::string::npos) << csv;
  // The professions most often in the first five, against the group above.
  const std::string large = get(c, "/visao?ano=2026&escola=35000001", cookie);
  EXPECT_NE(large.find("<td>30</td><td>100,0 %</td><td>100,0 %</td>"), std::string::npos) << large;
  const std::string small = get(c, "/visao?ano=2026&escola=35000002", cookie);
  EXPECT_EQ(small.find("Profissões mais frequentes"), std::string::npos) << small;
  // Another DRE's school, asked for by hand, has nothing this role may read.
  const std::string other = get(c, "/visao?ano=2026&escola=35000003", cookie);
  EXPECT_NE(other.find("Testes: 0."), std::string::npos) << other;
}

TEST_F(Panel, TheDatabaseDecidesWhoLogsIn) {
  Client c("127.0.0.1", panel_->port());
  int status = 0;
  EXPECT_EQ(login(c, dre_.role, "errada", &status), "");
  EXPECT_EQ(status, 403);
  EXPECT_EQ(login(c, "ninguem", "x", &status), "");
  EXPECT_EQ(status, 403);
  // No session, no figures.
  get(c, "/visao?ano=2026", "rede_sessao=" + std::string(48, '0'), &status);
  EXPECT_EQ(status, 302);
  // The key printed at start logs in as the URL's role: the reader, who reads all.
  const auto wrong = c.Get("/?chave=" + std::string(48, 'f'));
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->body.find("chave errada"), std::string::npos);
  const auto keyed = c.Get("/?chave=" + panel_->key());
  ASSERT_TRUE(keyed);
  ASSERT_EQ(keyed->status, 302);
  const std::string cookie =
      keyed->get_header_value("Set-Cookie").substr(0, keyed->get_header_value("Set-Cookie").find(';'));
  const std::string top = get(c, "/visao?ano=2026", cookie);
  EXPECT_NE(top.find("Norte"), std::string::npos) << top;
  EXPECT_NE(top.find("Testes: 61."), std::string::npos) << top;
  // A page asked for under another name is refused (DNS rebinding).
  const auto elsewhere = c.Get("/", {{"Host", "exemplo.invalid"}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 403);
}

}  // namespace
