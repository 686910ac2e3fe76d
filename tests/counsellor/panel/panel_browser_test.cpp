#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/counsellor/panel/panel_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The headless browser of the system, or "" when there is none.
std::string browser() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

class PanelBrowserTest : public PanelTest {
 protected:
  std::string program = browser();
  std::string profile = (std::filesystem::path(temp.path()) / "perfil").string();

  void SetUp() override {
    if (program.empty()) GTEST_SKIP() << "no chromium on this machine";
    PanelTest::SetUp();
  }

  // The page's DOM after its script ran, as the browser prints it.
  std::string dom_of(const std::string& path) const {
    // Root has no user namespace for the browser's sandbox.
    const std::string command = "timeout 90 " + program + " --headless --disable-gpu --no-first-run" +
                                (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + profile +
                                " --virtual-time-budget=5000 --dump-dom " + base_url() + path + " 2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 65536> chunk;
    for (std::size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " ended with " << status;
    return out;
  }
};

TEST_F(PanelBrowserTest, TheIndexAndAStudentsPageShowTheirRowsAndBarsAfterTheScript) {
  put("ana.krk", archive_bytes(4));
  put("bruno.krk", archive_bytes(9, 25, 4, 2));
  put("quebrado.krk", archive_bytes(4).substr(0, 500));

  const std::string index = dom_of("/");
  // The script ran: it marks the page, shows the search box and counts rows.
  EXPECT_TRUE(contains(index, "class=\"com-script\"")) << index.substr(0, 2000);
  EXPECT_TRUE(contains(index, "<span class=\"contagem\">3 de 3</span>"));
  EXPECT_TRUE(contains(index, "<button type=\"button\""));
  EXPECT_TRUE(contains(index, ">ana</a>"));
  EXPECT_TRUE(contains(index, ">bruno</a>"));
  EXPECT_TRUE(contains(index, "<tr class=\"danificado\">"));
  EXPECT_GE(count_of(index, "class=\"barra\""), 10 + 1);  // grades 0..9 and one profession at least

  const std::string student = dom_of("/aluno/bruno");
  EXPECT_TRUE(contains(student, "class=\"com-script\""));
  EXPECT_EQ(count_of(student, "<rect class=\"barra\""), 20);
  EXPECT_TRUE(contains(student, "<span class=\"contagem\">25 de 25</span>"));
  EXPECT_TRUE(contains(student, "<h1>bruno</h1>"));
}

}  // namespace
