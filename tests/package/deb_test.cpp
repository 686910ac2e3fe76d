// The Debian package built from this tree with CPack: its metadata and
// files as dpkg-deb sees them, lintian's verdict, and the whole ring run
// from the package's files extracted into a temporary directory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/command_output.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace fs = std::filesystem;

namespace {

struct Output {
  int status;
  std::string text;  // standard output and standard error
};

Output shell(const std::string& command) {
  int status = -1;
  Output out{-1, command_output(command + " 2>&1", &status)};
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class DebianPackage : public ::testing::Test {
 protected:
  // One package for the whole suite: cpack, then dpkg-deb -x.
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempDir>();
    const Output built = shell("cpack -G DEB --config " VOCTEST_BUILD_DIR "/CPackConfig.cmake -B " + work_->path());
    for (const auto& e : fs::directory_iterator(work_->path())) {
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    }
    if (deb_.empty()) {
      build_log_ = built.text;
      return;
    }
    root_ = work_->file("root");
    shell("dpkg-deb -x " + deb_ + " " + root_);
  }
  static void TearDownTestSuite() { work_.reset(); }

  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << build_log_; }

  static std::string field(const std::string& name) {
    std::string value = shell("dpkg-deb -f " + deb_ + " " + name).text;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static std::set<std::string> files() {
    std::set<std::string> paths;
    std::istringstream listing(shell("dpkg-deb -c " + deb_).text);
    for (std::string line; std::getline(listing, line);) {
      const size_t at = line.find(" ./");
      if (at != std::string::npos && line[0] == '-') paths.insert(line.substr(at + 2));
    }
    return paths;
  }

  static inline std::unique_ptr<TempDir> work_;
  static inline std::string deb_, root_, build_log_;
};

TEST_F(DebianPackage, MetadataWithComputedDependencies) {
  EXPECT_EQ(field("Package"), "teste-vocacional");
  EXPECT_EQ(field("Version"), VOCTEST_VERSION);
  EXPECT_NE(field("Maintainer").find('@'), std::string::npos) << field("Maintainer");
  EXPECT_EQ(field("Recommends"), "cups-client");
  // dpkg-shlibdeps names the libraries' packages with their versions.
  const std::string depends = field("Depends");
  for (const char* package : {"libc6 (>=", "libncursesw6", "libcups2", "libstdc++6"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << depends;
  }
  // The PDF's font is read at run time, so the package depends on it.
  if (files().count("/usr/bin/tarvelin-relatorio") == 1) {
    EXPECT_NE(depends.find("fonts-dejavu-core"), std::string::npos) << depends;
  }
  const std::string description = field("Description");
  EXPECT_NE(description.find("Teste vocacional para alunos do ensino médio"), std::string::npos) << description;
  EXPECT_NE(description.find("A vocational-guidance test"), std::string::npos) << description;
}

TEST_F(DebianPackage, FilesInTheirPlaces) {
  const std::set<std::string> listed = files();
  for (const char* path :
       {"/usr/bin/tarvelin", "/usr/libexec/teste-vocacional/dalvo1", "/usr/libexec/teste-vocacional/dalvo2",
        "/usr/share/man/man1/tarvelin.1.gz", "/usr/share/man/pt_BR/man1/tarvelin.1.gz",
        "/usr/share/doc/teste-vocacional/copyright", "/usr/share/doc/teste-vocacional/changelog.gz"}) {
    EXPECT_EQ(listed.count(path), 1u) << path;
  }
  EXPECT_EQ(listed.count("/usr/bin/dalvo1") + listed.count("/usr/bin/dalvo2"), 0u);
  // The counsellor's tool comes with its manual pages, or neither is there.
  const bool tool = listed.count("/usr/bin/tarvelin-relatorio") == 1;
  EXPECT_EQ(listed.count("/usr/share/man/man1/tarvelin-relatorio.1.gz") == 1, tool);
  EXPECT_EQ(listed.count("/usr/share/man/pt_BR/man1/tarvelin-relatorio.1.gz") == 1, tool);
  EXPECT_EQ(listed.count("/usr/share/man/man7/tarvelin-privacidade.7.gz") == 1, tool);
  EXPECT_EQ(listed.count("/usr/share/man/pt_BR/man7/tarvelin-privacidade.7.gz") == 1, tool);
  // So does the lab's server.
  const bool lab = listed.count("/usr/bin/tarvelin-sala") == 1;
  EXPECT_EQ(listed.count("/usr/share/man/man1/tarvelin-sala.1.gz") == 1, lab);
  EXPECT_EQ(listed.count("/usr/share/man/pt_BR/man1/tarvelin-sala.1.gz") == 1, lab);
  // And the network's tool.
  const bool network = listed.count("/usr/bin/tarvelin-rede") == 1;
  EXPECT_EQ(listed.count("/usr/share/man/man1/tarvelin-rede.1.gz") == 1, network);
  EXPECT_EQ(listed.count("/usr/share/man/pt_BR/man1/tarvelin-rede.1.gz") == 1, network);
}

// The page for a school's data-protection officer reads cleanly in both languages.
TEST_F(DebianPackage, ThePrivacyPageReadsWithoutWarnings) {
  const std::set<std::string> listed = files();
  for (const std::string page : {"man7/tarvelin-privacidade.7.gz", "pt_BR/man7/tarvelin-privacidade.7.gz"}) {
    if (listed.count("/usr/share/man/" + page) == 0) continue;
    const Output shown =
        shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + root_ + "/usr/share/man/" + page);
    EXPECT_EQ(shown.status, 0) << shown.text;
    EXPECT_NE(shown.text.find("TARVELIN-PRIVACIDADE(7)"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("saidas.jsonl"), std::string::npos) << shown.text;
    EXPECT_EQ(shown.text.find("warning"), std::string::npos) << shown.text;
  }
}

TEST_F(DebianPackage, ManualPagesReadWithoutWarnings) {
  for (const std::string page : {"man1/tarvelin.1.gz", "pt_BR/man1/tarvelin.1.gz"}) {
    const Output shown =
        shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + root_ + "/usr/share/man/" + page);
    EXPECT_EQ(shown.status, 0) << shown.text;
    EXPECT_NE(shown.text.find("TARVELIN(1)"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("TARVELIN_PRINTER"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("TARVELIN_SOM"), std::string::npos) << shown.text;
    EXPECT_EQ(shown.text.find("warning"), std::string::npos) << shown.text;
  }
}

TEST_F(DebianPackage, PortugueseManualPagesCutNoWordAtTheEndOfALine) {
  const std::set<std::string> listed = files();
  for (const std::string page :
       {"tarvelin.1.gz", "tarvelin-relatorio.1.gz", "tarvelin-sala.1.gz", "tarvelin-rede.1.gz"}) {
    const std::string path = "/usr/share/man/pt_BR/man1/" + page;
    if (listed.count(path) == 0) continue;
    // groff itself, narrow, so that it would cut words if the page let it
    // (man-db's own settings vary with the reader's locale).
    const Output shown = shell("zcat " + root_ + path + " | groff -k -man -Tutf8 -rLL=50n");
    EXPECT_EQ(shown.status, 0) << shown.text;
    EXPECT_EQ(shown.text.find("\xE2\x80\x90\n"), std::string::npos) << page << ":\n" << shown.text;  // U+2010 HYPHEN
  }
}

TEST_F(DebianPackage, LintianFindsNoErrors) {
  const Output verdict = shell("lintian --tag-display-limit 0 " + deb_);
  EXPECT_EQ(verdict.text.find("\nE: "), std::string::npos) << verdict.text;
  EXPECT_NE(verdict.status, 127) << "lintian is missing (Debian package lintian)";
}

// The pane's process runs each program of the ring in turn (they exec one
// another), so its executable shows which file is running.
std::string running_file(TmuxPane& pane) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pane.pid()) + "/exe", ec).string();
}

TEST_F(DebianPackage, WholeRingRunsFromTheExtractedTree) {
  TempDir data;
  TmuxPane pane("exec " + root_ + "/usr/bin/tarvelin", data.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  EXPECT_EQ(running_file(pane), root_ + "/usr/bin/tarvelin");
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  EXPECT_EQ(running_file(pane), root_ + "/usr/libexec/teste-vocacional/dalvo1");
  pane.type("~");
  ASSERT_TRUE(pane.wait_for("Sexo:")) << pane.text();
  pane.type("m");
  ASSERT_TRUE(pane.wait_for("ANALISE")) << pane.text();
  pane.type("r");
  pane.type(std::string(142, 's') + "1" + std::string(37, 's'));
  ASSERT_TRUE(pane.wait_for("V -Vontade    ou    C -Capacidade")) << pane.text();
  EXPECT_EQ(running_file(pane), root_ + "/usr/libexec/teste-vocacional/dalvo2");
  pane.type("v");
  ASSERT_TRUE(pane.wait_for("Qual Opção Deseja:")) << pane.text();
  pane.type("v");
  ASSERT_TRUE(pane.wait_for("R-Refazer")) << pane.text();
  pane.type("r");
  ASSERT_TRUE(pane.wait_for("N: Novo")) << pane.text();
  pane.type("n");
  // A new test: back to the launcher in bin/.
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  EXPECT_EQ(running_file(pane), root_ + "/usr/bin/tarvelin");
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for_exit());
}

}  // namespace
