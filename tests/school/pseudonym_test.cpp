#include "school/pseudonym.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

TEST(Pseudonym, KeyedHmacSha256OfTheStudent) {
  TempDir dir;
  write_file(dir, "chave", "0123456789abcdef0123456789abcdef\n");
  const PseudonymKey key = PseudonymKey::from_file(dir.file("chave"));
  // HMAC-SHA256("0123456789abcdef0123456789abcdef", "id:2024001"), computed apart with
  // `printf 'id:2024001' | openssl dgst -sha256 -hmac 0123456789abcdef0123456789abcdef`.
  EXPECT_EQ(key.keyed_hash("id:2024001"), "96dd38355f8caa162b45f31a599914e7f8526d50f4b3634c985e0f0fac67d957");
  EXPECT_EQ(key.pseudonym("id:2024001"), "p" + key.keyed_hash("id:2024001").substr(0, 20));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Pseudonym, AnIdAndAnArchiveNameAreDifferentStudents) {
  EXPECT_EQ(student_key("2024001", "ana9a"), "id:2024001");
  EXPECT_EQ(student_key("", "ANA9A.krk"), student_key("", "ana9a"));
  EXPECT_NE(student_key("123", ""), student_key("", "123"));
}

TEST(Pseudonym, AShortOrMissingKeyIsRefused) {
  TempDir dir;
  write_file(dir, "curta", "abc\n");
  EXPECT_THROW(PseudonymKey::from_file(dir.file("curta")), std::runtime_error);
  EXPECT_THROW(PseudonymKey::from_file(dir.file("nenhuma")), std::runtime_error);
}

TEST(Pseudonym, TheClassKeyIsMadeOncePrivately) {
  TempDir dir;
  const ::mode_t old = ::umask(0);
  const std::string first = PseudonymKey::of_class(dir.path()).pseudonym("id:1");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(".tarvelin/chave-pseudonimo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(PseudonymKey::of_class(dir.path()).pseudonym("id:1"), first);
  fs::create_directory(dir.file("2027"));
  EXPECT_EQ(PseudonymKey::of_class(dir.file("2027")).pseudonym("id:1"), first) << "a year uses the top's key";
  EXPECT_EQ(std::set<std::string>({".tarvelin"}), [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.is_directory() && e.path().filename() != "2027") names.insert(e.path().filename().string());
    }
    return names;
  }());
}

// Two classes of a school in the years' layout, each test of Ana under her
// archive's name in both years.
struct TwoYears {
  TempDir dir;
  TwoYears() {
    for (const char* year : {"2025", "2026"}) {
      fs::create_directory(dir.file(year));
      ArchivedTest{}.write(dir, std::string(year) + "/ana9a.krk");
      ArchivedTest{.study_grade = 4}.write(dir, std::string(year) + "/bruno9a.krk");
      write_file(dir, std::string(year) + "/alunos.csv",
                 "arquivo;nome;turma;observacoes\r\nana9a;Ana Souza;9A;NEE apoio\r\nbruno9a;Bruno Lima;9A;\r\n");
    }
  }
};

std::set<std::string> pseudonyms_in_json(const std::string& json) {
  std::set<std::string> out;
  for (const auto& t : nlohmann::json::parse(json)) out.insert(t.at("pseudonimo").get<std::string>());
  return out;
}

TEST(PseudonymisedExport, SameStudentSamePseudonymAcrossYearsAndFormats) {
  TwoYears s;
  const ToolResult y25 = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "json", "2025"});
  const ToolResult y26 = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "json", "2026"});
  ASSERT_EQ(y25.status, 0) << y25.err;
  ASSERT_EQ(y26.status, 0) << y26.err;
  const auto p25 = pseudonyms_in_json(y25.out);
  EXPECT_EQ(p25.size(), 2u);
  EXPECT_EQ(p25, pseudonyms_in_json(y26.out));
  const ToolResult csv = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "2026"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  for (const std::string& p : p25) EXPECT_NE(csv.out.find(p), std::string::npos) << p;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\r')),
            "pseudonimo,turma,ano,data,sexo,escolaridade,grau_estudo,modo,posicao,indice,profissao,profissao_nome,"
            "pontos,sucesso_pct,nivel,sinais");
}

TEST(PseudonymisedExport, NoNameFileNameNoteOrExactDateLeaves) {
  TwoYears s;
  for (const char* format : {"csv", "csv-pt", "json"}) {
    const ToolResult run = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", format, "2026"});
    ASSERT_EQ(run.status, 0) << run.err;
    // "Ana" alone would match a profession's name ("Analista ...").
    for (const char* held : {"Ana Souza", "Souza", "Bruno", "Lima", "ana9a", "bruno9a", "NEE", ".krk"})
      EXPECT_EQ(run.out.find(held), std::string::npos) << format << " holds " << held;
    EXPECT_FALSE(std::regex_search(run.out, std::regex(R"(\d{4}-\d\d-\d\d)"))) << format << " holds a date";
  }
  const ToolResult json = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "json", "2026"});
  const auto first = nlohmann::json::parse(json.out).at(0);
  EXPECT_FALSE(first.contains("arquivo"));
  EXPECT_FALSE(first.contains("nome"));
  EXPECT_FALSE(first.contains("nome_completo"));
  EXPECT_TRUE(std::regex_match(first.at("data").get<std::string>(), std::regex(R"(\d{4})")));
  EXPECT_EQ(first.at("turma"), "9A");
}

TEST(PseudonymisedExport, AnotherKeyGivesOtherPseudonymsAndTheKeyNeverLeaves) {
  TwoYears s;
  write_file(s.dir, "distrito.chave", "a district's shared secret, long enough\n");
  const ToolResult own = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "json", "2026"});
  const ToolResult district =
      run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--chave", "distrito.chave", "--formato", "json", "2026"});
  const ToolResult again =
      run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--chave", "distrito.chave", "--formato", "json", "2025"});
  ASSERT_EQ(district.status, 0) << district.err;
  const auto a = pseudonyms_in_json(own.out), b = pseudonyms_in_json(district.out);
  for (const std::string& p : a) EXPECT_EQ(b.count(p), 0u);
  EXPECT_EQ(b, pseudonyms_in_json(again.out));
  const std::string key = read_file(s.dir, ".tarvelin/chave-pseudonimo");
  ASSERT_GE(key.size(), 64u);
  EXPECT_EQ(own.out.find(key.substr(0, 64)), std::string::npos);
}

TEST(PseudonymisedExport, TheWorkbookHoldsPseudonymsOnly) {
  TwoYears s;
  const ToolResult run =
      run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "xlsx", "-o", "pesquisa.xlsx", "2026"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb:\n"
      "  for row in ws.iter_rows(values_only=True):\n"
      "    print('|'.join('' if v is None else str(v) for v in row))\n";
  write_file(s.dir, "ler.py", script);
  // Debian's python, which has python3-openpyxl.
  const std::string command = "/usr/bin/python3 " + s.dir.file("ler.py") + " " + s.dir.file("pesquisa.xlsx");
  int status = -1;
  const std::string text = command_output(command, &status);
  ASSERT_EQ(status, 0);
  const ToolResult json = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--formato", "json", "2026"});
  for (const std::string& p : pseudonyms_in_json(json.out)) EXPECT_NE(text.find(p), std::string::npos) << p;
  for (const char* held : {"Ana", "Bruno", "ana9a", "NEE"}) EXPECT_EQ(text.find(held), std::string::npos) << held;
  EXPECT_FALSE(std::regex_search(text, std::regex(R"(\d{4}-\d\d-\d\d)")));
}

TEST(PseudonymisedExport, TheKeyOptionNeedsThePseudonyms) {
  TwoYears s;
  EXPECT_EQ(run_tool(s.dir.path(), {"exporta", "--chave", "x", "2026"}).status, 2);
  const ToolResult bad = run_tool(s.dir.path(), {"exporta", "--pseudonimo", "--chave", "falta", "2026"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("falta"), std::string::npos) << bad.err;
  EXPECT_TRUE(bad.out.empty());
}

}  // namespace
