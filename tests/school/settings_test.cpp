#include "school/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "school/tool_state.h"
#include "tests/support/ring.h"

using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Settings, MissingFileIsTheDefaults) {
  TempDir dir;
  std::string error;
  const auto s = read_settings(dir.path(), error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->counsellor, "");
  EXPECT_FALSE(s->retention_years);
  EXPECT_FALSE(fs::exists(dir.file(".tarvelin"))) << "reading makes nothing";
}

TEST(Settings, WrittenPrivatelyReadBackAndOtherKeysKept) {
  TempDir dir;
  const ::mode_t old = ::umask(0);
  fs::create_directory(dir.file(".tarvelin"));
  ::chmod(dir.file(".tarvelin").c_str(), 0700);
  std::ofstream(dir.file(".tarvelin/configuracao.json")) << R"({"tema": "claro", "retencao_anos": 3})";
  write_settings(dir.path(),
                 {.school = "Escola Rui Barbosa", .counsellor = "Marta Lobo, sala 12", .retention_years = 5});
  ::umask(old);
  std::string error;
  const auto s = read_settings(dir.path(), error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->school, "Escola Rui Barbosa");
  EXPECT_EQ(s->counsellor, "Marta Lobo, sala 12");
  EXPECT_EQ(s->retention_years, 5);
  const auto doc = nlohmann::json::parse(read_bytes(dir.file(".tarvelin/configuracao.json")));
  EXPECT_EQ(doc["tema"], "claro");
  write_settings(dir.path(), {.school = "", .counsellor = "Marta", .retention_years = std::nullopt});
  const auto after = nlohmann::json::parse(read_bytes(dir.file(".tarvelin/configuracao.json")));
  EXPECT_FALSE(after.contains("retencao_anos"));
  EXPECT_FALSE(after.contains("escola"));
}

TEST(Settings, NewFileAndDirectoryArePrivateUnderAPermissiveUmask) {
  TempDir dir;
  const ::mode_t old = ::umask(0);
  write_settings(dir.path(), {.school = "", .counsellor = "X", .retention_years = 2});
  ::umask(old);
  EXPECT_EQ(mode_of(dir.file(".tarvelin")), 0700u);
  EXPECT_EQ(mode_of(dir.file(".tarvelin/configuracao.json")), 0600u);
}

TEST(Settings, AnExistingFileKeepsItsMode) {
  TempDir dir;
  write_settings(dir.path(), {.school = "", .counsellor = "X", .retention_years = 2});
  ::chmod(dir.file(".tarvelin/configuracao.json").c_str(), 0640);
  write_settings(dir.path(), {.school = "", .counsellor = "Y", .retention_years = 2});
  EXPECT_EQ(mode_of(dir.file(".tarvelin/configuracao.json")), 0640u);
}

TEST(Settings, BadFilesAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case& c : {Case{"[1, 2]", "não é um objeto JSON"}, Case{"{", "não é um objeto JSON"},
                        Case{R"({"conselheiro": 3})", "\"conselheiro\" deve ser um texto"},
                        Case{R"({"escola": [1]})", "\"escola\" deve ser um texto"},
                        Case{R"({"retencao_anos": "5"})", "\"retencao_anos\" deve ser um número inteiro"},
                        Case{R"({"retencao_anos": 0})", "de 1 a 100"}, Case{R"({"retencao_anos": 2.5})", "inteiro"}}) {
    TempDir dir;
    fs::create_directory(dir.file(".tarvelin"));
    std::ofstream(dir.file(".tarvelin/configuracao.json")) << c.text;
    std::string error;
    EXPECT_FALSE(read_settings(dir.path(), error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    EXPECT_NE(error.find("configuracao.json"), std::string::npos) << error;
  }
  TempDir dir;
  fs::create_directory(dir.file(".tarvelin"));
  std::ofstream(dir.file(".tarvelin/configuracao.json")) << "[]";
  EXPECT_THROW(write_settings(dir.path(), {}), std::runtime_error);
  EXPECT_EQ(read_bytes(dir.file(".tarvelin/configuracao.json")), "[]");
}

TEST(Settings, AYearDirectoryIsServedByItsParentsState) {
  TempDir dir;
  write_settings(dir.path(), {.school = "", .counsellor = "Marta", .retention_years = 4});
  fs::create_directory(dir.file("2026"));
  std::string error;
  const auto s = read_settings(dir.file("2026"), error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->counsellor, "Marta");
  EXPECT_FALSE(fs::exists(dir.file("2026/.tarvelin")));
}

}  // namespace
