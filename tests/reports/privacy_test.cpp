#include "reports/privacy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <ctime>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "school/settings.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The bytes of every regular file under `dir`, by relative path; the
// locks' empty files aside.
std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.size() > 6 && name.substr(name.size() - 6) == ".trava") continue;
    out[fs::relative(e.path(), dir).string()] = read_bytes(e.path().string());
  }
  return out;
}

constexpr const char* kRoster2025 =
    "\xEF\xBB\xBFid;arquivo;nome;turma;ano;acessivel;observacoes\r\n"
    "2024001;ana9a;Ana Souza;9A;2025;sim;NEE apoio\r\n"
    ";bruno9a;Bruno Lima;9A;2025;;\"duas\r\nlinhas\"\r\n"
    ";carla9a;Carla Dias;9A;2025;não;\r\n";
constexpr const char* kRoster2025WithoutAna =
    "\xEF\xBB\xBFid;arquivo;nome;turma;ano;acessivel;observacoes\r\n"
    ";bruno9a;Bruno Lima;9A;2025;;\"duas\r\nlinhas\"\r\n"
    ";carla9a;Carla Dias;9A;2025;não;\r\n";
constexpr const char* kRoster2026 =
    "id;arquivo;nome;turma;ano\n"
    ";carla10a;Carla Dias;10A;2026\n"
    "2024001;ana10b;Ana Souza Reis;10B;2026";  // no line end at the end
constexpr const char* kRoster2026WithoutAna =
    "id;arquivo;nome;turma;ano\n"
    ";carla10a;Carla Dias;10A;2026\n";
constexpr const char* kSittingAna =
    R"({"aluno":"ana10b","inicio":"2026-03-10T09:00:00-03:00","fim":"2026-03-10T09:50:00-03:00","como":"saiu","arquivos":["ana10b-2.krk"],"versao":"acessivel"})";
constexpr const char* kSittingCarla =
    R"({"aluno":"carla10a","inicio":"2026-03-10T09:00:00-03:00","fim":"2026-03-10T09:40:00-03:00","como":"saiu","arquivos":["carla10a.krk"],"versao":"terminal"})";

// A school of two years: Ana under her school number in both (and a second
// sitting the lab collected), Bruno in 2025 alone, Carla in both under two
// archive names without a number; the lab's codes, sittings and sessions;
// one export made before.
struct School2 {
  TempDir dir;
  School2() {
    fs::create_directory(dir.file("2025"));
    fs::create_directory(dir.file("2026"));
    ArchivedTest{}.write(dir, "2025/ana9a.krk");
    ArchivedTest{.study_grade = 4}.write(dir, "2025/bruno9a.krk");
    ArchivedTest{.low = {{7, 1}}}.write(dir, "2025/carla9a.krk");
    ArchivedTest{.low = {{1, 0}}}.write(dir, "2026/ana10b.krk");
    ArchivedTest{.low = {{2, 0}}}.write(dir, "2026/ana10b-2.krk");
    ArchivedTest{.low = {{3, 0}}}.write(dir, "2026/carla10a.krk");
    write_file(dir, "2025/alunos.csv", kRoster2025);
    write_file(dir, "2026/alunos.csv", kRoster2026);
    fs::create_directories(dir.file(".tarvelin/sessoes/K7M2P9QR"));
    fs::create_directories(dir.file(".tarvelin/sessoes/X3Y4Z5W6"));
    write_file(dir, ".tarvelin/sessoes/K7M2P9QR.json", "{\"aluno\":\"ana10b\",\"servidor\":1,\"inicio\":0}\n");
    write_file(dir, ".tarvelin/sessoes/K7M2P9QR/pro.dat", "respostas de Ana");
    // Her tests under way, kept to resume: the terminal's log and the form's answers.
    fs::create_directories(dir.file(".tarvelin/progresso"));
    write_file(dir, ".tarvelin/progresso/616e613961.log", "programa dalvo1\n");
    fs::create_directories(dir.file(".tarvelin/formulario"));
    write_file(dir, ".tarvelin/formulario/616e61313062.json", "{}");
    write_file(dir, ".tarvelin/sessoes/X3Y4Z5W6.json", "{\"aluno\":\"carla10a\",\"servidor\":1,\"inicio\":0}\n");
    write_file(dir, ".tarvelin/sessoes/X3Y4Z5W6/pro.dat", "respostas de Carla");
    write_file(dir, ".tarvelin/codigos.json",
               R"({"versao": 1, "codigos": {"ana10b": "aa", "ana9a": "bb", "carla10a": "cc"}})");
    write_file(dir, ".tarvelin/sessoes.jsonl", std::string(kSittingAna) + "\n" + kSittingCarla + "\n");
    EXPECT_EQ(run_tool(dir.file("2026"), {"exporta", "-o", "../turma.csv"}).status, 0);
  }
};

TEST(Privacy, RosterRowsAreCutWithEveryOtherByteKept) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> lines;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a BOM, CRLF and a quoted line end after", kRoster2025, {2}, std::string(kRoster2025WithoutAna)},
      {"the last row without a line end", kRoster2026, {3}, std::string(kRoster2026WithoutAna)},
      {"a row spanning two lines",
       kRoster2025,
       {3},
       std::string("\xEF\xBB\xBFid;arquivo;nome;turma;ano;acessivel;observacoes\r\n"
                   "2024001;ana9a;Ana Souza;9A;2025;sim;NEE apoio\r\n"
                   ";carla9a;Carla Dias;9A;2025;não;\r\n")},
      {"Windows-1252 bytes",
       "arquivo;nome;turma\r\nze;Jos\xE9;9A\r\nana;Ana;9A\r\n",
       {3},
       std::string("arquivo;nome;turma\r\nze;Jos\xE9;9A\r\n")},
      {"nothing to cut", "arquivo;nome;turma\nze;Zé;9A\n", {}, std::string("arquivo;nome;turma\nze;Zé;9A\n")},
      // A quote inside a field the cut cannot follow: the file is left alone.
      {"a stray quote", "arquivo;nome;turma\nze;Z\"e;9A\nana;Ana;9A\nbia;Bia;9A\n", {3}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(roster_without_rows(c.bytes, c.lines), c.expected) << c.what;
}

TEST(Privacy, TitularHoldsEverythingAboutTheStudent) {
  School2 s;
  const ::mode_t old = ::umask(0);
  const ToolResult run = run_tool(s.dir.path(), {"privacidade", "titular", "--id", "2024001", "-o", "pedido"});
  ::umask(old);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pseudonym = PseudonymKey::of_class(s.dir.path()).pseudonym("id:2024001");
  const std::string json_file = "pedido/titular-" + pseudonym + ".json";
  EXPECT_NE(run.out.find(json_file), std::string::npos) << run.out;
  const json doc = json::parse(read_file(s.dir, json_file));
  EXPECT_EQ(doc["aluno"]["id"], "2024001");
  ASSERT_EQ(doc["cadastro"].size(), 2u);
  EXPECT_EQ(doc["cadastro"][0]["nome"], "Ana Souza");
  EXPECT_EQ(doc["cadastro"][0]["acessivel"], true);
  EXPECT_EQ(doc["cadastro"][1]["nome"], "Ana Souza Reis");
  EXPECT_EQ(doc["observacoes"], json::array({"NEE apoio"}));
  ASSERT_EQ(doc["testes"].size(), 3u);
  EXPECT_EQ(doc["testes"][0]["arquivo"], "ana9a.krk");
  EXPECT_EQ(doc["testes"][1]["arquivo"], "ana10b.krk");
  EXPECT_EQ(doc["testes"][2]["arquivo"], "ana10b-2.krk");
  EXPECT_EQ(doc["testes"][1]["respostas"].size(), 180u);
  EXPECT_EQ(doc["testes"][1]["respostas"][0], 0);
  EXPECT_FALSE(doc["testes"][1]["classificacao"].empty());
  EXPECT_FALSE(doc["testes"][1]["razoes"].empty());
  EXPECT_EQ(doc["laboratorio"]["codigos"], json::array({"ana10b", "ana9a"}));
  EXPECT_EQ(doc["laboratorio"]["sessoes"].size(), 1u);
  EXPECT_EQ(doc["laboratorio"]["pastas_de_sessao"].size(), 1u);
  EXPECT_EQ(doc["laboratorio"]["testes_guardados"].size(), 2u);
  ASSERT_EQ(doc["saidas"].size(), 1u);
  EXPECT_EQ(doc["saidas"][0]["caminho"], fs::absolute(s.dir.file("turma.csv")).lexically_normal().string());
  const std::string text = pdf_text(s.dir, read_file(s.dir, "pedido/titular-" + pseudonym + ".pdf"));
  for (const char* held : {"Ana Souza Reis", "NEE apoio", "ana10b-2.krk", "Respostas às 180 questões", "turma.csv"})
    EXPECT_NE(text.find(held), std::string::npos) << held;
  EXPECT_EQ(text.find("Bruno"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(s.dir.file(json_file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(s.dir.file("pedido").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The answer itself is an output that names her.
  EXPECT_EQ(read_outputs_log(s.dir.path()).back().subcommand, "privacidade titular");
}

// What an erasure of Ana must leave: every other byte as it was.
std::map<std::string, std::string> after_ana(const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> out = before;
  for (const char* gone : {"2025/ana9a.krk", "2026/ana10b.krk", "2026/ana10b-2.krk", ".tarvelin/sessoes/K7M2P9QR.json",
                           ".tarvelin/sessoes/K7M2P9QR/pro.dat", ".tarvelin/progresso/616e613961.log",
                           ".tarvelin/formulario/616e61313062.json"})
    EXPECT_EQ(out.erase(gone), 1u) << gone;
  out["2025/alunos.csv"] = kRoster2025WithoutAna;
  out["2026/alunos.csv"] = kRoster2026WithoutAna;
  out[".tarvelin/sessoes.jsonl"] = std::string(kSittingCarla) + "\n";
  out.erase(".tarvelin/auditoria.jsonl");
  return out;
}

void expect_ana_erased(const School2& s, const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> now = files_under(s.dir.path());
  const std::string audit = now[".tarvelin/auditoria.jsonl"];
  ASSERT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1) << audit;
  const json line = json::parse(audit);
  EXPECT_EQ(line["aluno_hash"], PseudonymKey::of_class(s.dir.path()).keyed_hash("id:2024001"));
  EXPECT_EQ(line["apagado"]["arquivos"], 3);
  EXPECT_EQ(line["apagado"]["linhas_do_cadastro"], 2);
  EXPECT_FALSE(now.count(".tarvelin/diario.json"));
  json codes = json::parse(now[".tarvelin/codigos.json"]);
  EXPECT_EQ(codes["codigos"], json({{"carla10a", "cc"}}));
  now.erase(".tarvelin/codigos.json");
  now.erase(".tarvelin/auditoria.jsonl");
  std::map<std::string, std::string> expected = after_ana(before);
  expected.erase(".tarvelin/codigos.json");
  EXPECT_EQ(now.size(), expected.size());
  for (const auto& [file, bytes] : expected) {
    ASSERT_TRUE(now.count(file)) << file;
    EXPECT_EQ(now[file], bytes) << file;
  }
  for (const auto& [file, bytes] : now) EXPECT_TRUE(expected.count(file)) << file << " appeared";
  // Nothing of her stays where the tool keeps her; the export made before
  // is the counsellor's to delete.
  for (const auto& [file, bytes] : now) {
    if (file == "turma.csv") continue;
    for (const char* held : {"Ana Souza", "2024001", "ana9a", "ana10b", "NEE"})
      EXPECT_EQ(bytes.find(held), std::string::npos) << file << " holds " << held;
  }
  EXPECT_FALSE(fs::exists(s.dir.file(".tarvelin/sessoes/K7M2P9QR")));
}

TEST(Privacy, ApagaLeavesNothingOfTheStudentAndEveryOtherByte) {
  School2 s;
  const auto before = files_under(s.dir.path());
  const ToolResult run = run_tool(s.dir.file("2025"), {"privacidade", "apaga", "ana9a", "--sim"});
  ASSERT_EQ(run.status, 0) << run.err;
  expect_ana_erased(s, before);
  EXPECT_NE(run.out.find("Apagado: 3 teste(s), 2 linha(s) do cadastro, 2 código(s), 1 sessão(ões) registrada(s), 1 "
                         "pasta(s) de sessão, 2 teste(s) guardado(s)."),
            std::string::npos)
      << run.out;
  // The export made before still holds her: said, not deleted.
  EXPECT_NE(run.out.find(fs::absolute(s.dir.file("turma.csv")).lexically_normal().string()), std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(s.dir.file("turma.csv")));
  EXPECT_EQ(run_tool(s.dir.path(), {"mostra", "--id", "2024001"}).status, 1);
}

// An output changed since it was written may still hold the student: it is
// listed, said to have changed; one that is gone is not.
TEST(Privacy, ApagaListsTheOutputsLeftChangedOrNot) {
  School2 s;
  ASSERT_EQ(run_tool(s.dir.file("2026"), {"pdf", "ana10b", "-o", "../pdfs"}).status, 0);
  ASSERT_EQ(run_tool(s.dir.file("2026"), {"exporta", "--formato", "json", "-o", "../some.json"}).status, 0);
  write_file(s.dir, "turma.csv", read_file(s.dir, "turma.csv") + "editado à mão\r\n");
  fs::remove(s.dir.file("some.json"));
  const ToolResult run = run_tool(s.dir.path(), {"privacidade", "apaga", "--id", "2024001", "--sim"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = fs::absolute(s.dir.file("turma.csv")).lexically_normal().string();
  const std::string pdf = fs::absolute(s.dir.file("pdfs/ana10b.pdf")).lexically_normal().string();
  EXPECT_NE(run.out.find("  " + csv + "  (exporta, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("; mudou desde então)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  " + pdf + "  (pdf, "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("some.json"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(pdf)) << "never deleted by the tool";
}

TEST(Privacy, ApagaAsksFirst) {
  School2 s;
  const auto before = files_under(s.dir.path());
  const ToolResult no = run_tool(s.dir.path(), {"privacidade", "apaga", "--id", "2024001"}, "n\n");
  EXPECT_EQ(no.status, 0) << no.err;
  EXPECT_NE(no.out.find("Apagar tudo isto? [s/N] "), std::string::npos) << no.out;
  EXPECT_NE(no.out.find("Nada foi apagado."), std::string::npos);
  EXPECT_EQ(files_under(s.dir.path()), before);
  const ToolResult none = run_tool(s.dir.path(), {"privacidade", "apaga", "--id", "2024001"}, "");
  EXPECT_EQ(files_under(s.dir.path()), before) << "no answer is no";
  const ToolResult yes = run_tool(s.dir.path(), {"privacidade", "apaga", "--id", "2024001"}, "s\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  expect_ana_erased(s, before);
}

// A crash at each step of the erasure (the process ends there), then any
// subcommand: the erasure is finished as if nothing had happened.
TEST(Privacy, AnErasureCutAtAnyStepIsFinishedByTheNextRun) {
  for (int step = 0;; ++step) {
    School2 s;
    const auto before = files_under(s.dir.path());
    const pid_t child = ::fork();
    if (child == 0) {
      std::string error;
      const auto school = read_school(s.dir.path(), error);
      if (!school) ::_exit(2);
      const PseudonymKey key = PseudonymKey::of_class(school->top);
      const StudentHoldings h = holdings_of(*school, "id:2024001", key);
      erase_student(*school, h, key, "pedido", [&](int at) {
        if (at == step) ::_exit(9);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) {
      EXPECT_GT(step, 8) << "every step was cut";
      break;
    }
    ASSERT_EQ(WEXITSTATUS(status), 9) << "step " << step;
    EXPECT_EQ(fs::exists(s.dir.file(".tarvelin/diario.json")), step > 0) << "step " << step;
    const ToolResult next = run_tool(s.dir.file("2026"), {"lista"});
    EXPECT_EQ(next.status, 0) << "step " << step << ": " << next.err;
    if (step > 0) {
      EXPECT_NE(next.err.find("foi concluída"), std::string::npos) << "step " << step << ": " << next.err;
    }
    if (step == 0) {
      EXPECT_EQ(files_under(s.dir.path()), before) << "cut before the journal: nothing done";
      continue;
    }
    SCOPED_TRACE("step " + std::to_string(step));
    expect_ana_erased(s, before);
    EXPECT_EQ(next.out.find("ana10b"), std::string::npos) << next.out;
  }
}

TEST(Privacy, RetentionListsAndErasesThoseWhoseLastSittingIsOlder) {
  School2 s;
  const ToolResult list = run_tool(s.dir.path(), {"privacidade", "retencao", "--antes-de", "2026"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("2 aluno(s), 2 teste(s), com o último teste antes de 2026"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Bruno Lima  último teste bruno9a.krk (2025)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Carla Dias  último teste carla9a.krk (2025)"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("Ana"), std::string::npos) << list.out;
  EXPECT_TRUE(fs::exists(s.dir.file("2025/bruno9a.krk")));

  write_settings(s.dir.path(), {.school = "", .counsellor = "", .retention_years = 1});
  const ToolResult erase =
      run_tool(s.dir.file("2026"), {"privacidade", "retencao", "--antes-de", "2026", "--apagar", "--sim"});
  ASSERT_EQ(erase.status, 0) << erase.err;
  EXPECT_FALSE(fs::exists(s.dir.file("2025/bruno9a.krk")));
  EXPECT_FALSE(fs::exists(s.dir.file("2025/carla9a.krk")));
  EXPECT_TRUE(fs::exists(s.dir.file("2026/carla10a.krk"))) << "another student by the rule of names";
  EXPECT_TRUE(fs::exists(s.dir.file("2025/ana9a.krk")));
  EXPECT_EQ(read_file(s.dir, "2025/alunos.csv"),
            "\xEF\xBB\xBFid;arquivo;nome;turma;ano;acessivel;observacoes\r\n"
            "2024001;ana9a;Ana Souza;9A;2025;sim;NEE apoio\r\n");
  const std::string audit = read_file(s.dir, ".tarvelin/auditoria.jsonl");
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 2);
  EXPECT_NE(audit.find("\"motivo\":\"retencao\""), std::string::npos) << audit;
  EXPECT_EQ(audit.find("Bruno"), std::string::npos);
}

// Rows that never had a test are due too: by their `ano`, else by their
// directory's year, else by the roster file's last change.
TEST(Privacy, RetentionReachesRowsWithoutATest) {
  TempDir dir;
  write_file(dir, "alunos.csv",
             "arquivo;nome;turma;ano;acessivel\n"
             "dani9a;Dani Reis;9A;2020;sim\n"
             "fabi9c;Fabi Melo;9C;;\n"
             "gil9c;Gil Lopes;9C;2026;\n");
  fs::create_directory(dir.file("2019"));
  write_file(dir, "2019/alunos.csv", "arquivo;nome;turma\nedu9b;Edu Alves;9B\n");
  std::tm june{};
  june.tm_year = 2018 - 1900;
  june.tm_mon = 5;
  june.tm_mday = 1;
  june.tm_hour = 12;
  const auto old = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&june)));
  fs::last_write_time(dir.file("alunos.csv"), old);
  const ToolResult list = run_tool(dir.path(), {"privacidade", "retencao", "--antes-de", "2026"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("3 aluno(s), 0 teste(s)"), std::string::npos) << list.out;
  for (const char* who : {"Dani Reis  sem teste", "Edu Alves  sem teste", "Fabi Melo  sem teste"})
    EXPECT_NE(list.out.find(who), std::string::npos) << who << "\n" << list.out;
  EXPECT_EQ(list.out.find("Gil"), std::string::npos) << list.out;

  const ToolResult erase = run_tool(dir.path(), {"privacidade", "retencao", "--antes-de", "2026", "--apagar", "--sim"});
  ASSERT_EQ(erase.status, 0) << erase.err;
  EXPECT_EQ(read_file(dir, "alunos.csv"), "arquivo;nome;turma;ano;acessivel\ngil9c;Gil Lopes;9C;2026;\n");
  EXPECT_EQ(read_file(dir, "2019/alunos.csv"), "arquivo;nome;turma\n");
}

TEST(Privacy, RetentionReachesTestsKeptToResume) {
  TempDir dir;
  write_file(dir, "alunos.csv",
             "arquivo;nome;turma;ano\n"
             "dani9a;Dani Reis;9A;2020\n");
  // Dani's row is old but her test under way is of this year; Edu left the
  // roster and his kept test is all that is left of him, from 2018.
  fs::create_directories(dir.file(".tarvelin/progresso"));
  fs::create_directories(dir.file(".tarvelin/formulario"));
  write_file(dir, ".tarvelin/progresso/64616e693961.log", "programa dalvo1\n");
  write_file(dir, ".tarvelin/progresso/6564753962.log", "programa dalvo1\n");
  std::tm june{};
  june.tm_year = 2018 - 1900;
  june.tm_mon = 5;
  june.tm_mday = 1;
  june.tm_hour = 12;
  fs::last_write_time(dir.file(".tarvelin/progresso/6564753962.log"),
                      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&june))));
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  const int next_year = today.tm_year + 1900 + 1;
  const ToolResult list = run_tool(dir.path(), {"privacidade", "retencao", "--antes-de", "2026"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("1 aluno(s), 0 teste(s)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("edu9b  só um teste guardado"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("Dani"), std::string::npos) << "her kept test is of this year\n" << list.out;
  const ToolResult erase = run_tool(dir.path(), {"privacidade", "retencao", "--antes-de", "2026", "--apagar", "--sim"});
  ASSERT_EQ(erase.status, 0) << erase.err;
  EXPECT_FALSE(fs::exists(dir.file(".tarvelin/progresso/6564753962.log")));
  EXPECT_TRUE(fs::exists(dir.file(".tarvelin/progresso/64616e693961.log")));
  // Once past it, her kept test goes with her row.
  const ToolResult later =
      run_tool(dir.path(), {"privacidade", "retencao", "--antes-de", std::to_string(next_year), "--apagar", "--sim"});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_NE(later.out.find("Dani Reis  sem teste"), std::string::npos) << later.out;
  EXPECT_FALSE(fs::exists(dir.file(".tarvelin/progresso/64616e693961.log")));
  EXPECT_EQ(read_file(dir, "alunos.csv"), "arquivo;nome;turma;ano\n");
}

TEST(Privacy, RetentionWithoutAYearNeedsTheSetting) {
  School2 s;
  EXPECT_EQ(run_tool(s.dir.path(), {"privacidade", "retencao"}).status, 2);
  write_settings(s.dir.path(), {.school = "", .counsellor = "", .retention_years = 100});
  const ToolResult run = run_tool(s.dir.path(), {"privacidade", "retencao"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("0 aluno(s)"), std::string::npos) << run.out;
}

TEST(Privacy, InventorySaysWhatIsHeldWhereAndWhatWentOut) {
  School2 s;
  write_settings(s.dir.path(), {.school = "", .counsellor = "", .retention_years = 1});
  const ToolResult run = run_tool(s.dir.path(), {"privacidade", "inventario", "--formato", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["alunos"], 4) << "Ana by her number, with the lab's ana10b-2; Bruno; Carla twice by two names";
  EXPECT_EQ(doc["testes"], 6);
  std::map<std::string, json> kinds;
  for (const json& k : doc["dados"]) kinds[k["dado"]] = k;
  for (const char* k : {"respostas", "resultados", "nomes", "turmas", "observacoes", "versao_do_teste",
                        "codigos_do_laboratorio", "sessoes_do_laboratorio"})
    ASSERT_TRUE(kinds.count(k)) << k;
  EXPECT_EQ(kinds["versao_do_teste"]["categoria"], "especial");
  EXPECT_EQ(kinds["observacoes"]["quantos"], 2);
  EXPECT_EQ(kinds["codigos_do_laboratorio"]["quantos"], 3);
  EXPECT_EQ(kinds["sessoes_do_laboratorio"]["quantos"], 2);
  EXPECT_EQ(kinds["testes_guardados"]["quantos"], 2) << "the lab's log and the form's answers";
  EXPECT_EQ(kinds["testes_guardados"]["onde"].size(), 2u);
  EXPECT_EQ(kinds["respostas"]["onde"].size(), 2u);
  EXPECT_FALSE(kinds["respostas"]["desde"].is_null());
  EXPECT_EQ(doc["saidas"]["total"], 1);
  EXPECT_EQ(doc["saidas"]["por_subcomando"]["exporta"], 1);
  EXPECT_EQ(doc["retencao"]["anos"], 1);
  const ToolResult text = run_tool(s.dir.path(), {"privacidade", "inventario"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("[categoria especial]"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Saídas feitas com dados de alunos: 1"), std::string::npos) << text.out;
  for (const char* never : {"Ana", "Bruno", "NEE"}) EXPECT_EQ(run.out.find(never), std::string::npos) << never;
}

}  // namespace

namespace {

// The lab's record names Ana's second sitting "ana10b-2.krk"; another
// year's file of that name that its roster gives to someone else stays.
TEST(Privacy, AFileOfTheSameNameThatIsAnothersStays) {
  School2 s;
  fs::create_directory(s.dir.file("2027"));
  ArchivedTest{}.write(s.dir, "2027/ana10b-2.krk");
  write_file(s.dir, "2027/alunos.csv", "arquivo;nome;turma\nana10b-2;Davi Rocha;9A\n");
  const std::string davi = read_file(s.dir, "2027/ana10b-2.krk");
  const ToolResult run = run_tool(s.dir.path(), {"privacidade", "apaga", "--id", "2024001", "--sim"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(s.dir.file("2026/ana10b-2.krk")));
  EXPECT_EQ(read_file(s.dir, "2027/ana10b-2.krk"), davi);
  EXPECT_EQ(read_file(s.dir, "2027/alunos.csv"), "arquivo;nome;turma\nana10b-2;Davi Rocha;9A\n");
}

}  // namespace

namespace {

TEST(Privacy, ConfiguraShowsAndChangesTheSettings) {
  TempDir dir;
  const ToolResult empty = run_tool(dir.path(), {"privacidade", "configura"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "escola: (não definida)\nconselheiro: (não definido)\nretencao_anos: (não definida)\n");
  EXPECT_FALSE(fs::exists(dir.file(".tarvelin"))) << "showing writes nothing";
  const ToolResult set = run_tool(dir.path(), {"privacidade", "configura", "--escola", "Escola Rui Barbosa",
                                               "--conselheiro", "Marta, sala 12", "--retencao-anos", "5"});
  EXPECT_EQ(set.out, "escola: Escola Rui Barbosa\nconselheiro: Marta, sala 12\nretencao_anos: 5\n") << set.err;
  std::string error;
  const auto settings = read_settings(dir.path(), error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->retention_years, 5);
  EXPECT_EQ(settings->school, "Escola Rui Barbosa");
  EXPECT_EQ(run_tool(dir.path(), {"privacidade", "configura", "--sem-retencao"}).out,
            "escola: Escola Rui Barbosa\nconselheiro: Marta, sala 12\nretencao_anos: (não definida)\n");
  EXPECT_EQ(run_tool(dir.path(), {"privacidade", "configura", "--escola", ""}).out,
            "escola: (não definida)\nconselheiro: Marta, sala 12\nretencao_anos: (não definida)\n");
  EXPECT_EQ(run_tool(dir.path(), {"privacidade", "configura", "--retencao-anos", "0"}).status, 2);
}

}  // namespace

namespace {

// The grade and the year of birth are data held like the others; a roster
// without them is inventoried as before.
TEST(Privacy, TheYearOfBirthIsInventoriedAndInTheAccessAnswer) {
  TempDir dir;
  ArchivedTest{}.write(dir, "ana9a.krk");
  write_file(dir, "alunos.csv",
             "id;arquivo;nome;turma;serie;nascimento\ninep:123456789012;ana9a;Ana;9A;9.º ano;2011\n");
  const ToolResult inventory = run_tool(dir.path(), {"privacidade", "inventario", "--formato", "json"});
  ASSERT_EQ(inventory.status, 0) << inventory.err;
  std::map<std::string, json> kinds;
  const json listed = json::parse(inventory.out);
  for (const json& k : listed["dados"]) kinds[k["dado"]] = k;
  ASSERT_TRUE(kinds.count("nascimento"));
  EXPECT_EQ(kinds["nascimento"]["quantos"], 1);
  const ToolResult access = run_tool(dir.path(), {"privacidade", "titular", "--id", "inep:123456789012", "-o", "p"});
  ASSERT_EQ(access.status, 0) << access.err;
  for (const auto& e : fs::directory_iterator(dir.file("p"))) {
    if (e.path().extension() != ".json") continue;
    const json doc = json::parse(read_file(dir, "p/" + e.path().filename().string()));
    EXPECT_EQ(doc["cadastro"][0]["nascimento"], 2011);
    EXPECT_EQ(doc["cadastro"][0]["serie"], "9.º ano");
  }
  write_file(dir, "alunos.csv", "arquivo;nome;turma\nana9a;Ana;9A\n");
  const ToolResult before = run_tool(dir.path(), {"privacidade", "inventario", "--formato", "json"});
  EXPECT_EQ(before.out.find("nascimento"), std::string::npos) << before.out;
}

}  // namespace
