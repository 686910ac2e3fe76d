// The network's page: who logs in is PostgreSQL's to decide, what each
// sees is what its role reads, and small groups are never shown.

#include "network/panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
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
  // The login form's cookie ("rede_entrada=...") and its token.
  static std::pair<std::string, std::string> login_form(Client& c) {
    const auto form = c.Get("/");
    if (!form) return {};
    const std::string cookie = form->get_header_value("Set-Cookie");
    const std::string mark = "name=\"ficha\" value=\"";
    const std::size_t at = form->body.find(mark);
    if (at == std::string::npos) return {cookie.substr(0, cookie.find(';')), ""};
    const std::size_t from = at + mark.size();
    return {cookie.substr(0, cookie.find(';')), form->body.substr(from, form->body.find('"', from) - from)};
  }
  // The session cookie of a login, empty when refused.
  std::string login(Client& c, const std::string& role, const std::string& password, int* status = nullptr) {
    const auto [form_cookie, token] = login_form(c);
    const auto r =
        c.request("POST", "/entrar", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", form_cookie}},
                  "papel=" + role + "&senha=" + password + "&ficha=" + token);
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
  EXPECT_EQ(schools.find("<td>30</td>"), std::string::npos) << schools;
  EXPECT_EQ(schools.find("<td>6</td>"), std::string::npos) << schools;
  const std::string csv = get(c, "/visao.csv?ano=2026&dre=Leste%201", cookie);
  EXPECT_NE(csv.find("\"35000002\",\"menos de 10\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"35000001\",\"oculto\""), std::string::npos) << csv;
  // Each table's CSV and the whole view's workbook, as suppressed as the page.
  const std::string levels = get(c, "/visao.csv?ano=2026&dre=Leste%201&tabela=niveis", cookie);
  EXPECT_NE(levels.find("\"Superior\",\"36\",\"100,0 %\""), std::string::npos) << levels;
  const std::string by_school = get(c, "/visao.csv?ano=2026&escola=35000002&tabela=grupos", cookie);
  EXPECT_NE(by_school.find("\"menos de 10\""), std::string::npos) << by_school;
  EXPECT_EQ(by_school.find("\"6\""), std::string::npos) << by_school;
  int status = 0;
  get(c, "/visao.csv?ano=2026&tabela=nenhuma", cookie, &status);
  EXPECT_EQ(status, 404);
  const auto workbook = c.Get("/visao.xlsx?ano=2026&dre=Leste%201", {{"Cookie", cookie}});
  ASSERT_TRUE(workbook);
  EXPECT_EQ(workbook->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(workbook->body.substr(0, 2), "PK");
  const std::string page = get(c, "/visao?ano=2026&dre=Leste%201", cookie);
  EXPECT_NE(page.find("<svg role=\"img\" aria-labelledby=\"grafico-niveis-t\""), std::string::npos) << page;
  // The larger school's own view hides it too, and its one class with it.
  const std::string large = get(c, "/visao?ano=2026&escola=35000001", cookie);
  EXPECT_NE(large.find("Testes: oculto."), std::string::npos) << large;
  EXPECT_EQ(large.find("<td>30</td>"), std::string::npos) << large;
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
  // A login posted without the form's own token (from another site, which
  // cannot read it), or with another form's, is refused unchecked.
  const std::string good = "papel=" + dre_.role + "&senha=" + dre_.password;
  const auto [form_cookie, token] = login_form(c);
  ASSERT_EQ(token.size(), 48u);
  ASSERT_EQ(form_cookie, "rede_entrada=" + token);
  const std::string other_token = login_form(c).second;
  for (const auto& [cookie, body] :
       std::vector<std::pair<std::string, std::string>>{{"", good},
                                                        {form_cookie, good},
                                                        {"", good + "&ficha=" + token},
                                                        {form_cookie, good + "&ficha=" + other_token}}) {
    const auto r =
        c.request("POST", "/entrar", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie}}, body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << cookie << " " << body;
    EXPECT_NE(r->body.find("o formulário expirou"), std::string::npos);
  }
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

TEST_F(Panel, AnIdleSessionEnds) {
  panel_->stop();
  PanelSettings settings{pg_.url(reader_.role, reader_.password)};
  settings.idle = std::chrono::seconds(1);
  panel_ = std::make_unique<NetworkPanel>(settings);
  ASSERT_FALSE(panel_->listen("127.0.0.1", 0));
  panel_->start();
  Client c("127.0.0.1", panel_->port());
  const std::string cookie = login(c, dre_.role, dre_.password);
  ASSERT_FALSE(cookie.empty());
  int status = 0;
  for (int k = 0; k < 3; ++k) {  // in use: kept
    get(c, "/visao?ano=2026", cookie, &status);
    EXPECT_EQ(status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  get(c, "/visao?ano=2026", cookie, &status);
  EXPECT_EQ(status, 302);
  get(c, "/visao?ano=2026", cookie, &status);  // over for good
  EXPECT_EQ(status, 302);
}

}  // namespace
