// The school systems' exports read into the roster: each reader called on
// a small export written from the system's published columns, the bad
// inputs refused naming their line, and `importa` against a roster.

#include "school/roster_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "school/outputs_log.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"

using namespace voctest::school;

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VOCTEST_IMPORT_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A student as one line: id, name, class, year, grade, year of birth.
std::string shown(const ImportedStudent& s) {
  return s.id + "|" + s.name + "|" + s.group + "|" + s.year + "|" + s.grade + "|" +
         (s.birth_year ? std::to_string(*s.birth_year) : "") + (s.social ? "|social" : "");
}

ImportedStudent student(int line, std::string id, std::string name, std::string group, std::string grade = "") {
  ImportedStudent s;
  s.line = line;
  s.id = std::move(id);
  s.name = std::move(name);
  s.group = std::move(group);
  s.grade = std::move(grade);
  return s;
}

std::vector<std::string> students_of(const ImportRead& read) {
  std::vector<std::string> out;
  for (const ImportedStudent& s : read.data.students) out.push_back(shown(s));
  return out;
}

TEST(RosterImport, EachSystemsExportIsRecognisedAndReadToWhatTheRosterKeeps) {
  struct Case {
    const char* file;
    const char* source;
    std::vector<std::string> students;
    std::vector<std::string> dropped;
  };
  const std::vector<Case> cases = {
      {"ieducar.csv",
       "i-Educar",
       {"inep:123456789012|Igor Reis Santos|9º ano A|2026|9.º ano|2011",
        "ieducar:4712|Jonas Prado|9º ano A|2026|9.º ano|2011|social",
        "ra:SP:000123456789-0|Lima, Ana|1.ª série B|2026|1.ª série|2010"},
       {"Gênero", "Escola", "Curso", "Turno", "Nome da mãe", "CPF da mãe", "Telefone do responsável"}},
      {"educacenso-2024.txt",
       "Educacenso (leiaute 2024)",
       {"inep:123456789012|IGOR REIS SANTOS|9º ano A|2024||2011", "educacenso:P2|ANA LIMA|1.ª série A|2024||2010"},
       {}},
      {"sed.csv",
       "SED (São Paulo)",
       {"ra:SP:000123456789-0|Carla Dias|9A|||2011", "ra:SP:000123456789-1|Davi Melo|9A|||2011",
        "ra:SP:000123456790-X|Eva Pinto|9A|||2011"},
       {"Nº", "Situação"}},
      {"moodle.csv", "Moodle", {"moodle:igor.reis|Igor Reis|9A|||", "moodle:ana.lima|Ana Lima|9A|||"}, {"email"}},
      {"google.csv",
       "Google Workspace",
       {"|Igor Reis|9A|||", "|Ana Lima|9A|||"},
       {"Email Address [Required]", "Password [Required]", "Mobile Phone"}},
      {"oneroster.zip",
       "OneRoster 1.1",
       {"oneroster:u1|Igor Reis Santos|9A||9.º ano|", "oneroster:u2|Ana Lima|1.ª série B||1.ª série|"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ImportRead read = read_export(fixture(c.file), std::nullopt);
    ASSERT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.data.source, c.source);
    EXPECT_EQ(students_of(read), c.students);
    if (!c.dropped.empty()) {
      EXPECT_EQ(read.data.dropped, c.dropped);
    }
  }
  // The OneRoster export leaves behind the users' e-mail and phone too.
  const ImportRead roster = read_export(fixture("oneroster.zip"), std::nullopt);
  EXPECT_NE(std::find(roster.data.dropped.begin(), roster.data.dropped.end(), "users.csv email"),
            roster.data.dropped.end());
}

TEST(RosterImport, AnyOtherCsvSaysItsColumnsAndTakesAMapping) {
  const ImportRead unknown = read_export(fixture("outro.csv"), std::nullopt);
  ASSERT_TRUE(unknown.error);
  EXPECT_NE(unknown.error->find("Colunas encontradas: Matrícula, Aluno, Classe, Telefone; faltam: nome, turma, id"),
            std::string::npos)
      << *unknown.error;
  std::string error;
  const auto mapping = parse_column_mapping("nome=Aluno, turma=Classe, id=Matrícula", error);
  ASSERT_TRUE(mapping) << error;
  const ImportRead read = read_export(fixture("outro.csv"), mapping);
  ASSERT_FALSE(read.error) << *read.error;
  EXPECT_EQ(students_of(read), (std::vector<std::string>{"escola:77|Fábio Luz|9B|||", "escola:78|Gil Souza|9B|||"}));
  EXPECT_EQ(read.data.dropped, std::vector<std::string>{"Telefone"});
  EXPECT_FALSE(parse_column_mapping("cpf=CPF", error));
  EXPECT_NE(error.find("o campo \"cpf\" não existe"), std::string::npos) << error;
  const ImportRead missing = read_export(fixture("outro.csv"), parse_column_mapping("nome=Nome", error));
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->find("a coluna \"Nome\" (nome) não está no arquivo"), std::string::npos);
}

// What school systems and spreadsheets on Windows write (a BOM, CRLF,
// Windows-1252) is read as the same export; the encoding is said once.
TEST(RosterImport, ABomCrlfAndWindows1252ReadAsTheSameExport) {
  const std::string plain = "ID Aluno,Nome,Turma\n1,Ana,9A\n2,Jo\xC3\xA3o,9A\n";
  const ImportRead expected = read_export(plain, std::nullopt);
  ASSERT_FALSE(expected.error) << *expected.error;
  const struct {
    const char* what;
    std::string bytes;
    bool notice;
  } cases[] = {
      {"a BOM", "\xEF\xBB\xBF" + plain, false},
      {"CRLF", "ID Aluno,Nome,Turma\r\n1,Ana,9A\r\n2,Jo\xC3\xA3o,9A\r\n", false},
      {"Windows-1252 with a BOM-less CRLF", "ID Aluno,Nome,Turma\r\n1,Ana,9A\r\n2,Jo\xE3o,9A\r\n", true},
  };
  for (const auto& c : cases) {
    const ImportRead read = read_export(c.bytes, std::nullopt);
    ASSERT_FALSE(read.error) << c.what << ": " << *read.error;
    ASSERT_EQ(read.data.students.size(), expected.data.students.size()) << c.what;
    for (std::size_t k = 0; k < read.data.students.size(); ++k) {
      EXPECT_EQ(read.data.students[k].name, expected.data.students[k].name) << c.what;
      EXPECT_EQ(read.data.students[k].id, expected.data.students[k].id) << c.what;
      EXPECT_EQ(read.data.students[k].group, expected.data.students[k].group) << c.what;
    }
    EXPECT_EQ(read.data.notices.size(), c.notice ? 1u : 0u) << c.what;
  }
}

TEST(RosterImport, BadInputIsRefusedNamingItsLine) {
  const std::string header = "ID Aluno,Nome,Turma\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no known shape", "a|b\n", "linha 1: não é uma exportação conhecida"},
      {"a NUL byte", header + std::string("1,Ana\0,9A\n", 10), "linha 2: um byte nulo: não é um arquivo de texto"},
      {"a duplicate id", header + "1,Ana,9A\n2,Bia,9A\n1,Ana,9A\n", "linhas 2 e 4: o id ieducar:1 aparece duas vezes"},
      {"two classes", header + "1,Ana,9A\n1,Ana,9º ano B\n",
       "linhas 2 e 3: o aluno ieducar:1 está em duas turmas (9A e 9º ano B)"},
      {"one class written two ways", header + "1,Ana,9A\n1,Ana,9º ano A\n",
       "linhas 2 e 3: o id ieducar:1 aparece duas vezes"},
      {"no name", header + "1,Ana,9A\n2,,9A\n", "linha 3: aluno sem nome"},
      {"a year that is none", "ID Aluno,Nome,Turma,Ano\n1,Ana,9A,26\n", "linha 2: ano \"26\" não é um ano como 2026"},
      {"an open quote", header + "1,\"Ana,9A\n", "linha 2: aspas abertas e nunca fechadas"},
      {"more fields than the header", header + "1,Ana,9A,x\n", "linha 2: mais colunas que o cabeçalho"},
      {"a zip not OneRoster", fixture("nao-oneroster.zip"),
       "linha 1: o zip não é um OneRoster 1.1 em CSV: falta manifest.csv"},
      {"a damaged zip", std::string("PK\x03\x04garbage", 11), "linha 1: o zip não pode ser lido"},
      {"another year's Educacenso", fixture("educacenso-2023.txt"),
       "linha 1: arquivo do Educacenso de 2023; este programa lê o leiaute de 2024"},
      {"an Educacenso record of no kind", "00|1|1|05/02/2024|x\nXX|1\n", "linha 2: não é um registro do Educacenso"},
      {"an RA without its digit", "RA,Nome do Aluno\n12345,Ana\n", "linha 2: RA \"12345\" não é um RA com dígito"},
  };
  for (const Case& c : cases) {
    const ImportRead read = read_export(c.bytes, std::nullopt);
    ASSERT_TRUE(read.error) << c.what;
    EXPECT_NE(read.error->find(c.error), std::string::npos) << c.what << ": " << *read.error;
    EXPECT_TRUE(read.data.students.empty()) << c.what;
  }
}

TEST(RosterImport, ANewRowsArchiveIsAsciiShortAndUnique) {
  struct Case {
    const char* name;
    const char* group;
    std::vector<std::string> taken;
    const char* archive;
  };
  for (const Case& c : {Case{"Igor Reis", "9º ano A", {}, "igor9a"}, Case{"Ígor Reis", "9A", {"igor9a"}, "igorr9a"},
                        Case{"Igor Reis", "9A", {"igor9a", "igorr9a"}, "igor9a2"},
                        Case{"Maximiliano Souza", "1.ª série B", {}, "maxim1sb"}, Case{"Zé", "", {}, "ze"},
                        Case{"李 小龙", "9A", {}, "aluno9a"}}) {
    const std::string a = archive_name_for(c.name, c.group, c.taken);
    EXPECT_EQ(a, c.archive) << c.name;
    EXPECT_LE(a.size(), 8u);
  }
}

TEST(RosterImport, ASocialNameIsKeptAndTheCivilNameNeverComesBack) {
  const Roster roster = parse_roster("id;arquivo;nome;turma\nieducar:4712;joana9a;Jonas Prado;9A\n");
  ImportedExport later;
  later.source = "i-Educar";
  later.students.push_back(student(2, "ieducar:4712", "Joana Prado", "9A"));
  const ImportPlan plan = plan_import(roster, later, {}, {});
  EXPECT_TRUE(plan.rows.empty()) << "a civil name never replaces the roster's";
  EXPECT_EQ(plan.unchanged, 1u);
  for (const std::string& line : plan_lines(plan)) EXPECT_EQ(line.find("Joana"), std::string::npos) << line;
  later.students[0].name = "Jo Prado";
  later.students[0].social = true;
  const ImportPlan renamed = plan_import(roster, later, {}, {});
  ASSERT_EQ(renamed.rows.size(), 1u);
  EXPECT_EQ(renamed.rows[0].changes, std::vector<std::string>{"nome social"});
}

TEST(RosterImport, AClassOfEitherStageIsAskedNotGuessed) {
  ImportedExport data;
  data.source = "Moodle";
  data.students.push_back(student(2, "", "Ana", "1A"));
  data.students.push_back(student(3, "", "Bia", "1A"));
  data.students.push_back(student(4, "", "Caio", "1B", "1.ª série"));
  const ImportPlan plan = plan_import(Roster{}, data, {}, {});
  EXPECT_EQ(plan.questions, std::vector<std::string>{"linha 2: a turma \"1A\" pode ser do 1.º ano ou da 1.ª série; "
                                                     "diga qual com --turma (\"1.º ano A\" ou \"1.ª série A\")"});
  EXPECT_TRUE(plan_import(Roster{}, data, {}, {"1.ª série A", ""}).questions.empty());
}

// A roster kept in Windows-1252 with CRLF, a note column of its own and a
// row the export lacks; the archive of a student the roster did not know.
struct ImportClass {
  TempDir dir;
  std::string before =
      "arquivo;nome;turma;observacoes\r\nigor9a;Igor Reis Santos;9A;\"conversar\r\ncom a fam\xEDlia\"\r\n"
      "bia9a;Beatriz S\xE1;9A;\r\n";
  ImportClass() {
    write_file(dir, "alunos.csv", before);
    write_file(dir, "export.csv", fixture("ieducar.csv"));
    ArchivedTest{}.write(dir, "jonas9a-auto.krk");
  }
};

TEST(RosterImport, TheDryRunSaysWhatWouldChangeAndWritesNothing) {
  ImportClass c;
  const ToolResult run = run_tool(c.dir.path(), {"importa", "export.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "origem: i-Educar; 2 novo(s), 1 alterado(s), 0 sem mudança, 1 do cadastro fora do arquivo\n"
            "alterado: igor9a  Igor Reis Santos: id inep:123456789012, ano 2026, série 9.º ano, nascimento 2011\n"
            "novo: jonas9a  Jonas Prado  9º ano A  ieducar:4712\n"
            "  arquivo que passa a ser deste aluno: jonas9a-auto.krk\n"
            "novo: ana1sb  Lima, Ana  1.ª série B  ra:SP:000123456789-0\n"
            "fora do arquivo (fica como está): bia9a  Beatriz Sá  9A\n"
            "deixado de fora, não é guardado: Gênero, Escola, Curso, Turno, Nome da mãe, CPF da mãe, Telefone do "
            "responsável\n"
            "nada foi gravado: confira e rode de novo com --aplica\n");
  EXPECT_EQ(read_file(c.dir, "alunos.csv"), c.before);
  EXPECT_TRUE(read_outputs_log(c.dir.path()).empty());
}

TEST(RosterImport, AplicaKeepsEveryUntouchedBytAndLogsTheRoster) {
  ImportClass c;
  const ToolResult run = run_tool(c.dir.path(), {"importa", "export.csv", "--aplica"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 linhas gravadas em ./alunos.csv"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(c.dir, "alunos.csv"),
            "arquivo;nome;turma;observacoes;id;ano;serie;nascimento\r\n"
            "igor9a;Igor Reis Santos;9A;\"conversar\r\ncom a fam\xEDlia\";inep:123456789012;2026;9.\xBA ano;2011\r\n"
            "bia9a;Beatriz S\xE1;9A;\r\n"
            "jonas9a;Jonas Prado;9\xBA ano A;;ieducar:4712;2026;9.\xBA ano;2011\r\n"
            "ana1sb;Lima, Ana;1.\xAA s\xE9rie B;;ra:SP:000123456789-0;2026;1.\xAA s\xE9rie;2010\r\n");
  const auto log = read_outputs_log(c.dir.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].subcommand, "importa");
  EXPECT_EQ(log[0].students.size(), 4u);
  // The lab's archive is now the new row's.
  const ToolResult list = run_tool(c.dir.path(), {"lista"});
  EXPECT_NE(list.out.find("jonas9a-auto Jonas Prado"), std::string::npos) << list.out;
  const ToolResult again = run_tool(c.dir.path(), {"importa", "export.csv", "--aplica"});
  EXPECT_NE(again.out.find("já está de acordo"), std::string::npos) << again.out;
  EXPECT_EQ(run_tool(c.dir.path(), {"importa", "nada.csv"}).status, 1);
}

TEST(RosterImport, NothingIsWrittenWhileAQuestionIsOpenOrTheExportIsBad) {
  TempDir dir;
  write_file(dir, "moodle.csv", "username,firstname,lastname,group1\nana,Ana,Lima,1A\n");
  write_file(dir, "bad.csv", std::string("ID Aluno,Nome,Turma\n1,Ana\0,9A\n", 31));
  const ToolResult asked = run_tool(dir.path(), {"importa", "moodle.csv", "--aplica"});
  EXPECT_EQ(asked.status, 2);
  EXPECT_NE(asked.err.find("responda antes às perguntas acima"), std::string::npos) << asked.err;
  EXPECT_FALSE(fs::exists(dir.file("alunos.csv")));
  const ToolResult chosen = run_tool(dir.path(), {"importa", "moodle.csv", "--turma", "1.º ano A", "--aplica"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(read_file(dir, "alunos.csv"),
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;id;ano;serie;nascimento\r\nana1a;Ana Lima;1.º ano A;moodle:ana;;;\r\n");
  const ToolResult bad = run_tool(dir.path(), {"importa", "bad.csv", "--aplica"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "tarvelin-relatorio: bad.csv, linha 2: um byte nulo: não é um arquivo de texto; nada foi gravado\n");
}

}  // namespace

namespace {

TEST(RosterImport, SeveralChangedRowsOfAWindows1252RosterKeepTheBytesBetween) {
  const std::string before =
      "id;arquivo;nome;turma;observacoes\r\nescola:1;ana;Ana S\xE1;9A;\r\nescola:2;bia;Bia \xC7;9A;\"x\r\ny\"\r\n"
      "escola:3;caio;Caio \xC9;9A\r\n";
  const Roster roster = parse_roster(before);
  ASSERT_TRUE(roster.cp1252);
  ASSERT_TRUE(roster.clean());
  ImportedExport data;
  data.source = "CSV";
  data.students.push_back(student(2, "escola:3", "Caio É", "9B"));
  data.students.push_back(student(3, "escola:1", "Ana Sá", "9C"));
  data.students.push_back(student(4, "", "Davi Ñ", "9B"));
  const ImportPlan plan = plan_import(roster, data, {}, {});
  ASSERT_EQ(plan.rows.size(), 3u);
  std::string error;
  const auto written = roster_with_import(before, roster, plan, error);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(*written,
            "id;arquivo;nome;turma;observacoes\r\nescola:1;ana;Ana S\xE1;9C;\r\nescola:2;bia;Bia \xC7;9A;\"x\r\ny\"\r\n"
            "escola:3;caio;Caio \xC9;9B\r\n;davi9b;Davi \xD1;9B;\r\n");
}

}  // namespace

namespace {

// A school kept as a directory per year takes the export into its year's roster.
TEST(RosterImport, ASchoolOfYearsImportsIntoTheExportsYear) {
  TempDir dir;
  fs::create_directory(dir.file("2025"));
  fs::create_directory(dir.file("2026"));
  write_file(dir, "export.csv", fixture("ieducar.csv"));
  const ToolResult run = run_tool(dir.path(), {"importa", "export.csv", "--aplica"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 linhas gravadas em ./2026/alunos.csv"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir.file("2025/alunos.csv")));
  const ToolResult older = run_tool(dir.path(), {"importa", "export.csv", "--ano", "2024"});
  EXPECT_EQ(older.status, 2);
  EXPECT_NE(older.err.find("não há diretório do ano 2024 em ."), std::string::npos) << older.err;
}

}  // namespace
