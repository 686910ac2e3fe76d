#include "school/roster.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "reports/archive_report.h"
#include "school/dates.h"
#include "school/text_encoding.h"
#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

// The same roster in each separator and encoding the counsellor's
// spreadsheet may save; line 3 has a date that is not one and is skipped.
struct Dialect {
  const char* what;
  char separator;
  bool bom;
  bool cp1252;
  const char* line_end;
};

std::string roster_text(const Dialect& d) {
  const std::string s(1, d.separator);
  std::string text =
      std::string("turma") + s + "Arquivo" + s + "nome" + s + "data" + d.line_end +  // any order, any case
      "9A" + s + "mariana1" + s + "Mariana Conceição" + s + "14/03/2026" + d.line_end + "9A" + s + "joao" + s + "João" +
      s + "31/02/2026" + d.line_end + "9B" + s + "FÁBIO.KRK" + s + "\"Fábio " + s + " Filho\"" + s + "" + d.line_end;
  if (d.cp1252) {
    text = *cp1252_from_utf8(text);
  }
  return d.bom ? "\xEF\xBB\xBF" + text : text;
}

TEST(Roster, ReadsEachSeparatorAndEncodingAndSkipsTheBadLine) {
  for (const Dialect& d :
       {Dialect{"utf-8 ;", ';', false, false, "\r\n"}, Dialect{"utf-8 bom ,", ',', true, false, "\n"},
        Dialect{"cp1252 tab", '\t', false, true, "\r\n"}, Dialect{"cp1252 ;", ';', false, true, "\n"}}) {
    SCOPED_TRACE(d.what);
    const Roster r = parse_roster(roster_text(d));
    EXPECT_EQ(r.separator, d.separator);
    EXPECT_EQ(r.bom, d.bom);
    EXPECT_EQ(r.cp1252, d.cp1252);
    EXPECT_EQ(r.line_end, d.line_end);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].name(), "Mariana Conceição");
    EXPECT_EQ(r.rows[0].group(), "9A");
    ASSERT_TRUE(r.rows[0].date());
    std::tm tm{};
    const std::time_t when = *r.rows[0].date();
    localtime_r(&when, &tm);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(r.rows[1].name(), std::string("Fábio ") + d.separator + " Filho");  // quoted: the separator is text
    EXPECT_EQ(r.rows[1].line(), 4);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0], "alunos.csv, linha 3: data inválida \"31/02/2026\" (linha ignorada)");
  }
}

TEST(Roster, BadLinesAreNamedAndSkipped) {
  const Roster r = parse_roster(
      "arquivo;nome;turma\n"
      "ana;Ana;9A\n"
      ";Sem arquivo;9A\n"
      "ANA;Ana outra vez;9B\n"
      "bia;Bia;9A;a mais\n"
      ";;\n"
      "\"carla;Carla;9A\n");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].archive(), "ana");
  const std::vector<std::string> expected{
      "alunos.csv, linha 3: sem arquivo (linha ignorada)",
      "alunos.csv, linha 4: o arquivo ANA já está na linha 2 (linha ignorada)",
      "alunos.csv, linha 5: mais colunas que o cabeçalho (linha ignorada)",
      "alunos.csv, linha 7: aspas abertas e nunca fechadas, que tomaram a linha 7 (1 "
      "linha até o fim do arquivo; nada delas foi usado)"};
  EXPECT_EQ(r.problems, expected);
}

TEST(Roster, AHeaderWithoutTheColumnsIsOneProblem) {
  const Roster r = parse_roster("arquivo,nome\nana,Ana\n", "lista.csv");
  EXPECT_TRUE(r.rows.empty());
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0], "lista.csv, linha 1: o cabeçalho não tem as colunas arquivo, nome e turma");
}

TEST(Roster, MatchesArchivesAsTheProgramsDo) {
  const Roster r =
      parse_roster("arquivo;nome;turma;ano;observacoes\nFábio;Fábio Lima;9B;2026;canhoto\nana.krk;Ana;9A;;\n");
  ArchiveReport fabio;
  fabio.file_name = "fabio.krk";
  fabio.date = 7;
  ASSERT_TRUE(apply_roster(r, fabio));
  EXPECT_EQ(fabio.full_name, "Fábio Lima");
  EXPECT_EQ(fabio.group, "9B");
  EXPECT_EQ(fabio.year, "2026");
  EXPECT_EQ(fabio.notes, "canhoto");
  EXPECT_EQ(fabio.date, 7);  // no date in the roster: the file's stays
  EXPECT_NE(find_row(r, "ANA"), nullptr);
  EXPECT_EQ(find_row(r, "anabela.krk"), nullptr);
  const auto orphans = rows_without_archive(r, {"FABIO.KRK"});
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0]->archive(), "ana.krk");
  EXPECT_TRUE(group_matches(" 9b ", "9B"));
  EXPECT_FALSE(group_matches("9A", "9B"));
  EXPECT_TRUE(group_matches("9A", ""));
}

TEST(Roster, DatesInTheFormsASpreadsheetWrites) {
  struct Case {
    const char* text;
    bool valid;
    int day, month, year, hour;
    bool has_time = false;
  };
  for (const Case& c :
       {Case{"2026-03-14", true, 14, 3, 2026, 0}, Case{"14/03/2026 09:30", true, 14, 3, 2026, 9, true},
        Case{"14-03-2026", true, 14, 3, 2026, 0}, Case{" 2026-03-14T18:05 ", true, 14, 3, 2026, 18, true},
        Case{"1.2.2026", true, 1, 2, 2026, 0}, Case{"29/02/2025", false, 0, 0, 0, 0},
        Case{"14/03/26", false, 0, 0, 0, 0}, Case{"ontem", false, 0, 0, 0, 0}, Case{"2026-03-14x", false, 0, 0, 0, 0},
        Case{"14/03-2026", false, 0, 0, 0, 0}, Case{"14/03/2026 24:00", false, 0, 0, 0, 0},
        Case{"14/03/2026 9:5", false, 0, 0, 0, 0}, Case{"2026-03-14 7:05", true, 14, 3, 2026, 7, true},
        Case{"14/03/2026T09:30", false, 0, 0, 0, 0}, Case{"2026-03-14 09:5", false, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.text);
    const auto date = parse_local_date(c.text);
    ASSERT_EQ(date.has_value(), c.valid);
    if (!date) continue;
    EXPECT_EQ(date->has_time, c.has_time);
    const std::time_t when = date->when;
    EXPECT_EQ(date_text(when, c.has_time).substr(0, 10), std::to_string(c.year) + "-" + (c.month < 10 ? "0" : "") +
                                                             std::to_string(c.month) + "-" + (c.day < 10 ? "0" : "") +
                                                             std::to_string(c.day));
    std::tm tm{};
    localtime_r(&when, &tm);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_hour, c.hour);
  }
}

TEST(Roster, NewRowsKeepTheFileAsItIs) {
  // Windows-1252, tab, LF, no final line end, the archive in the second column.
  const std::string existing = *cp1252_from_utf8("turma\tarquivo\tnome\n9A\tana\tAna Conceição");
  const Roster parsed = parse_roster(existing);
  const std::string out = roster_with_rows(existing, parsed, {"bia", "fábio"}).bytes;
  EXPECT_EQ(out, existing + "\n\tbia\t\n" + *cp1252_from_utf8("\tfábio\t\n"));
  EXPECT_EQ(parse_roster(out).rows.size(), 3u);

  const std::string fresh = roster_with_rows("", Roster{}, {"a;b"}).bytes;
  EXPECT_EQ(fresh,
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;ano;data;observacoes\r\n\"a;b\";;;;;\r\n");

  // With a class, the new rows carry it in the file's class column.
  EXPECT_EQ(roster_with_rows(existing, parsed, {"bia"}, "9B").bytes, existing + "\n9B\tbia\t\n");
  EXPECT_EQ(roster_with_rows("", Roster{}, {"eva"}, "9 A").bytes,
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;ano;data;observacoes\r\neva;;9 A;;;\r\n");
}

TEST(Roster, Cp1252RoundTrip) {
  const std::string utf8 = "Administração €‘’ ÿ";
  EXPECT_FALSE(is_utf8(*cp1252_from_utf8(utf8)));
  EXPECT_EQ(utf8_from_cp1252(*cp1252_from_utf8(utf8)), utf8);
  // The five bytes Windows-1252 leaves undefined stand for their C1 controls, both ways.
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  EXPECT_EQ(utf8_from_cp1252(undefined), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(cp1252_from_utf8(utf8_from_cp1252(undefined)), undefined);
  EXPECT_EQ(utf8_from_cp1252("\x80\x9F\xE9"), "€Ÿé");
  EXPECT_EQ(cp1252_from_utf8("Łódź"), std::nullopt);     // not in the code page
  EXPECT_EQ(cp1252_from_utf8("jos\xE9"), std::nullopt);  // not UTF-8
  EXPECT_TRUE(is_utf8(utf8));
  EXPECT_FALSE(is_utf8("\xC3"));      // cut short
  EXPECT_FALSE(is_utf8("\xC0\xAF"));  // overlong
}

// Each case: a roster, the archives its rows give, and its problems.
struct RosterCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> archives;
  std::vector<std::string> problems;
  bool cp1252 = false;
};

TEST(Roster, QuotesEncodingsAndFormulas) {
  const std::string header = "arquivo;nome;turma\n";
  const std::vector<RosterCase> cases{
      {"a quote open in the header takes the whole file in",
       "arquivo;nome;turma;\"observações\nana;Ana;9A\nbia;Bia;9A\n",
       {},
       {"alunos.csv, linha 1: aspas abertas no cabeçalho e nunca fechadas, que tomaram as linhas 1 a 3 (nada delas "
        "foi usado)"}},
      {"a quote open on line 2 takes lines 3-5 in, and none of them is used",
       header + "ana;\"Ana;9A\nbia;Bia;9A\ncarla;Carla;9B\ndora;Dora;9B\n",
       {},
       {"alunos.csv, linha 2: aspas abertas e nunca fechadas, que tomaram as linhas 2 a 5 (4 linhas até o fim do "
        "arquivo; nada delas foi usado)"}},
      {"a last row with an open quote, without a final line end",
       header + "ana;Ana;9A\naluno9;\"Zé;9A",
       {"ana"},
       {"alunos.csv, linha 3: aspas abertas e nunca fechadas, que tomaram a linha 3 (1 linha até o fim do arquivo; "
        "nada delas foi usado)"}},
      {"an open quote holding only blanks is no blank row",
       header + "ana;Ana;9A\n\"\r\n",
       {"ana"},
       {"alunos.csv, linha 3: aspas abertas e nunca fechadas, que tomaram a linha 3 (1 linha até o fim do arquivo; "
        "nada delas foi usado)"}},
      {"a quoted field over two lines is one row",
       header + "ana;\"Ana\nda Silva\";9A\nbia;Bia;9A\n",
       {"ana", "bia"},
       {}},
      {"a stray byte in UTF-8 names its line, the rest stays UTF-8",
       header + "joao;João;9A\nbia;B\xFFia;9A\ncarla;Cárla;9B\n",
       {"joao", "carla"},
       {"alunos.csv, linha 3: texto que não é UTF-8 (linha ignorada)"}},
      {"with a BOM, bad bytes are damage even without other accents",
       "\xEF\xBB\xBF" + header + "ana;Ana;9A\nbia;B\xE9;9A\n",
       {"ana"},
       {"alunos.csv, linha 3: texto que não é UTF-8 (linha ignorada)"}},
      {"Windows-1252 throughout",
       header + "jos\xE9;Jos\xE9;9\xBA"
                "A\n",
       {"josé"},
       {},
       true},
      {"protected formulas lose their apostrophe",
       header + "'=HYPERLINK(\"x\");'-2+3;9A\n\"'@SUM(A1)\";'@x;9A\n'-12;'ok;9A\n",
       {"=HYPERLINK(\"x\")", "@SUM(A1)", "'-12"},
       {}},
  };
  for (const RosterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Roster r = parse_roster(c.bytes);
    std::vector<std::string> archives;
    for (const RosterRow& row : r.rows) archives.emplace_back(row.archive());
    EXPECT_EQ(archives, c.archives);
    EXPECT_EQ(r.problems, c.problems);
    EXPECT_EQ(r.clean(), c.problems.empty());
    EXPECT_EQ(r.cp1252, c.cp1252);
    EXPECT_EQ(r.notices.size(), c.cp1252 ? 1u : 0u);
  }
  const Roster utf8 = parse_roster(cases[5].bytes);
  EXPECT_EQ(utf8.rows[0].name(), "João");
  const Roster formulas = parse_roster(cases[8].bytes);
  EXPECT_EQ(formulas.rows[0].name(), "-2+3");
  EXPECT_EQ(formulas.rows[1].name(), "@x");
  EXPECT_EQ(formulas.rows[2].name(), "'ok");  // no formula behind the apostrophe: the text as typed
  EXPECT_NE(find_row(formulas, "=HYPERLINK(\"x\").krk"), nullptr);
}

TEST(Roster, EachFieldReadsBackAsWritten) {
  struct Case {
    const char* what;
    std::string row;
    std::vector<std::string> fields;  // arquivo, nome, turma, observações
  };
  const std::vector<Case> cases{
      {"plain", "ana; Ana Lima ;9A;x", {"ana", "Ana Lima", "9A", "x"}},
      {"doubled quotes", "ana;\"Ana \"\"Nina\"\" Lima\";9A;x", {"ana", "Ana \"Nina\" Lima", "9A", "x"}},
      {"text after the closing quote", "ana;\"Ana\" Lima;9A;", {"ana", "Ana Lima", "9A", ""}},
      {"blanks around the quotes", "ana;  \" Ana;B \"  ;9A;", {"ana", "Ana;B", "9A", ""}},
      {"a line break inside quotes", "ana;\"Ana\r\nLima\";9A;\"a\"\"\"", {"ana", "Ana\r\nLima", "9A", "a\""}},
      {"a protected formula, quoted",
       "\"'=HYPERLINK(\"\"x\"\")\";\"'-2+3\";9A;",
       {"=HYPERLINK(\"x\")", "-2+3", "9A", ""}},
      {"fewer fields than the header", "ana;Ana", {"ana", "Ana", "", ""}},
      {"empty quotes", "ana;\"\";\"  \";\"\"\"\"", {"ana", "", "", "\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Roster copy;
    {
      // A copy keeps the rows' texts when the roster they were read into is gone.
      const Roster r = parse_roster("arquivo;nome;turma;observacoes\n" + c.row + "\nbia;Bia;9B;\n");
      EXPECT_TRUE(r.clean()) << (r.problems.empty() ? "" : r.problems[0]);
      copy = r;
    }
    ASSERT_EQ(copy.rows.size(), 2u);
    const RosterRow& row = copy.rows[0];
    EXPECT_EQ((std::vector<std::string>{std::string(row.archive()), std::string(row.name()), std::string(row.group()),
                                        std::string(row.notes())}),
              c.fields);
    EXPECT_EQ(copy.rows[1].name(), "Bia");
    EXPECT_EQ(find_row(copy, c.fields[0]), &row);
  }
}

TEST(Roster, AFileLargerThanOneReadIsReadWhole) {
  TempDir dir;
  std::string text = "arquivo;nome;turma\n";
  const int rows = 20000;
  for (int k = 1; k <= rows; ++k) text += "aluno" + std::to_string(k) + ";Aluno " + std::to_string(k) + ";9A\n";
  ASSERT_GT(text.size(), 4u * 65536);
  write_file(dir, "alunos.csv", text);
  std::string error;
  const std::optional<Roster> r = read_roster_file(dir.file("alunos.csv"), error);
  ASSERT_TRUE(r) << error;
  ASSERT_EQ(r->rows.size(), static_cast<std::size_t>(rows));
  EXPECT_EQ(r->rows.back().name(), "Aluno " + std::to_string(rows));
  EXPECT_EQ(r->storage->text, text);
}

TEST(Roster, RowsWrittenReadBackAsTheyWere) {
  // Formulas protected on the way out, the protection taken off on the way in.
  const std::vector<std::string> names{"=HYPERLINK(\"http:x\")", "-2+3", "@SUM(A1)", "+1", "a;b", "-7"};
  for (const std::string& existing : {std::string(), std::string("arquivo,nome,turma\nana,Ana,9A\n"),
                                      *cp1252_from_utf8("arquivo\tnome\tturma\r\nana\tAna\t9ºA\r\n")}) {
    const RosterAddition added = roster_with_rows(existing, parse_roster(existing), names, "9ºB");
    EXPECT_EQ(added.added, names);
    EXPECT_TRUE(added.refused.empty());
    const Roster back = parse_roster(added.bytes);
    EXPECT_TRUE(back.clean()) << back.problems.front();
    for (const std::string& name : names) {
      const RosterRow* row = find_row(back, name);
      ASSERT_NE(row, nullptr) << name;
      EXPECT_EQ(row->archive(), name);
      EXPECT_EQ(row->group(), "9ºB");
    }
    for (const char* formula : {"\n=", "\n-2", "\n@"})
      EXPECT_EQ(added.bytes.find(formula), std::string::npos) << "a row starts with a formula";
  }
}

TEST(Roster, NamesTheFileCannotHoldAreRefused) {
  const std::string utf8 = "arquivo;nome;turma\nana;Ana;9A\n";
  const std::string cp1252 = *cp1252_from_utf8("arquivo;nome;turma\njosé;José;9A\n");
  struct Case {
    std::string existing;
    std::string name;
    bool written;
  };
  for (const Case& c : {Case{utf8, "jos\xE9", false}, Case{utf8, "Łukasz", true}, Case{cp1252, "Łukasz", false},
                        Case{cp1252, "joão", true}, Case{cp1252, "jos\xE9", false}}) {
    SCOPED_TRACE(c.name);
    const RosterAddition added = roster_with_rows(c.existing, parse_roster(c.existing), {"bia", c.name});
    const std::vector<std::string> written =
        c.written ? std::vector<std::string>{"bia", c.name} : std::vector<std::string>{"bia"};
    const std::vector<std::string> refused = c.written ? std::vector<std::string>{} : std::vector<std::string>{c.name};
    EXPECT_EQ(added.added, written);
    EXPECT_EQ(added.refused, refused);
    const Roster back = parse_roster(added.bytes);
    EXPECT_TRUE(back.clean());
    EXPECT_EQ(back.rows.size(), c.written ? 3u : 2u);
  }
}

TEST(Roster, IdYearAccessibleAndDateColumns) {
  const Roster r = parse_roster(
      "id;arquivo;nome;turma;ano;data;acessível;observações\n"
      "2024017;ana8;Ana;8A;2025;14/03/2025;não;\n"
      "2024017;ana10;Ana;1.ºA;2026/2027;14/03/2027 10:15;Sim;\n"
      ";bia;Bia;9A;2026/2028;;;\n"
      ";carla;Carla;9A;;;talvez;\n"
      ";dora;Dora;9A;;;;\n");
  ASSERT_EQ(r.rows.size(), 4u);
  const RosterRow& ana8 = r.rows[0];
  const RosterRow& ana10 = r.rows[1];
  EXPECT_EQ(ana8.id(), "2024017");
  EXPECT_EQ(ana8.school_year(), (SchoolYear{2025, 2025}));
  EXPECT_EQ(ana10.school_year(), (SchoolYear{2026, 2027}));
  EXPECT_EQ(ana10.school_year()->text(), "2026/2027");
  EXPECT_EQ(ana8.accessible(), false);
  EXPECT_EQ(ana10.accessible(), true);
  EXPECT_FALSE(ana8.date_has_time());
  EXPECT_TRUE(ana10.date_has_time());
  EXPECT_EQ(student_key(ana8), student_key(ana10));
  EXPECT_EQ(rows_of_student(r, "id:2024017").size(), 2u);
  // Without an id, a row is a student of its own.
  EXPECT_EQ(student_key(r.rows[2]), "arquivo:bia");
  EXPECT_EQ(r.rows[2].year(), "2026/2028");  // kept, though it is no school year
  EXPECT_FALSE(r.rows[2].school_year());
  EXPECT_FALSE(r.rows[3].accessible());
  const std::vector<std::string> problems{
      "alunos.csv, linha 4: ano \"2026/2028\" não é um ano letivo como 2026 ou 2026/2027",
      "alunos.csv, linha 5: acessivel \"talvez\" não é sim nem não (linha ignorada)"};
  EXPECT_EQ(r.problems, problems);

  ArchiveReport report;
  report.file_name = "ana8.krk";
  ASSERT_TRUE(apply_roster(r, report));
  EXPECT_FALSE(report.date_has_time);
  EXPECT_EQ(date_text(report.date, report.date_has_time), "2025-03-14");
  EXPECT_EQ(day_first_date_text(r.rows[1].date().value(), true), "14/03/2027 10:15");

  for (const char* bad : {"26", "2026/27", "2026-2027", "abcd", "2026/", "1800"})
    EXPECT_FALSE(parse_school_year(bad)) << bad;
}

TEST(Roster, ClassesAsTheCounsellorTypesThem) {
  struct Case {
    const char* asked;
    bool found;
  };
  for (const Case& c : {Case{"9B", true}, Case{"9º B", true}, Case{"9.ºb", true}, Case{" 9.º B ", true},
                        Case{"9b", true}, Case{"9A", false}, Case{"19B", false}, Case{"9", false}}) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(group_matches("9.ºB", c.asked), c.found);
  }
  const Roster r = parse_roster("arquivo;nome;turma\na;A;9.ºB\nb;B;9B\nc;C;\nd;D;9.ºA\n");
  EXPECT_EQ(roster_groups(r), (std::vector<std::string>{"9.ºB", "9.ºA"}));
}

TEST(Roster, AFileThatIsNotARegularFileIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("pasta.csv"));
  ASSERT_EQ(::mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
  struct Case {
    const char* file;
    const char* said;
  };
  for (const Case& c : {Case{"pasta.csv", "é um diretório, não um arquivo comum"},
                        Case{"fifo.csv", "é um FIFO, não um arquivo comum"}}) {
    std::string error;
    EXPECT_FALSE(read_roster_file(dir.file(c.file), error));  // returns at once: the FIFO has no writer
    EXPECT_EQ(error, "o cadastro " + dir.file(c.file) + " " + c.said);
  }
  std::string error;
  EXPECT_TRUE(read_roster_file(dir.file("nada.csv"), error, true));
  EXPECT_FALSE(read_roster_file(dir.file("nada.csv"), error, false));
}

TEST(Roster, RowsTakenOutLeaveEveryOtherByte) {
  const std::string utf8 =
      "\xEF\xBB\xBF"
      "arquivo;nome;turma;observacoes\r\n"
      "ana;Ana;9A;\"duas\r\nlinhas\"\r\n"
      "bia;Bia;9A;\r\n"
      "carla;Cárla;9B;x\r\n"
      "dora;Dora;9B;";
  const std::string cp1252 = *cp1252_from_utf8("arquivo\tnome\tturma\nána\tÁna\t9ºA\nbia\tBía\t9A\ncé\tCé\t9B\n");
  struct Case {
    const std::string* existing;
    std::vector<std::string> out;
    std::string expected;
  };
  for (const Case& c : {
           Case{&utf8,
                {"bia"},
                "\xEF\xBB\xBF"
                "arquivo;nome;turma;observacoes\r\nana;Ana;9A;\"duas\r\nlinhas\"\r\n"
                "carla;Cárla;9B;x\r\ndora;Dora;9B;"},
           Case{&utf8,
                {"ana", "dora"},
                "\xEF\xBB\xBF"
                "arquivo;nome;turma;observacoes\r\nbia;Bia;9A;\r\ncarla;Cárla;9B;x\r\n"},
           Case{&cp1252, {"cé", "ána"}, *cp1252_from_utf8("arquivo\tnome\tturma\nbia\tBía\t9A\n")},
           Case{&cp1252, {"bia"}, *cp1252_from_utf8("arquivo\tnome\tturma\nána\tÁna\t9ºA\ncé\tCé\t9B\n")},
       }) {
    SCOPED_TRACE(c.expected);
    const Roster parsed = parse_roster(*c.existing);
    std::vector<const RosterRow*> rows;
    for (const std::string& archive : c.out) rows.push_back(find_row(parsed, archive));
    ASSERT_EQ(std::count(rows.begin(), rows.end(), nullptr), 0);
    EXPECT_EQ(roster_without_rows(*c.existing, parsed, rows), c.expected);
  }
}

}  // namespace

namespace {

TEST(Roster, TheClassesOfOneGradeAndLetterAreOneClassHoweverWritten) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {Case{"9º ano A", "9A", true}, Case{"9°A", "9A", true}, Case{"9.ºA", "9º ano A", true},
                        Case{"9.º Ano a", "9 A", true}, Case{"1.ª série A", "1 série A", true},
                        Case{"1.ª série A", "1A", false}, Case{"1.º ano A", "1A", true}, Case{"9A", "9B", false},
                        Case{"Ano 9A", "9A", false}, Case{"19A", "9A", false}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(group_matches(c.a, c.b), c.same);
  }
  struct Stage {
    const char* group;
    bool unsaid;
  };
  for (const Stage& s :
       {Stage{"1A", true}, Stage{"2.º B", true}, Stage{"4", true}, Stage{"5A", false}, Stage{"1.ª série A", false},
        Stage{"1º ano A", false}, Stage{"9A", false}, Stage{"12A", false}})
    EXPECT_EQ(class_stage_unsaid(s.group), s.unsaid) << s.group;
}

TEST(Roster, TheKindOfIdTheGradeAndTheYearOfBirthAreColumns) {
  const Roster r = parse_roster(
      "id;arquivo;nome;turma;ano;serie;nascimento\n"
      "inep:123456789012;ana9a;Ana Lima;9º ano A;2026;9.º ano;2011\n"
      "ra:SP:000123456789-0;bia1a;Bia Reis;1A;2026;1.ª série;14/03/2010\n"
      ";caio;Caio;9A;2026;;\n");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].id(), "inep:123456789012");
  EXPECT_EQ(r.rows[0].grade(), "9.º ano");
  EXPECT_EQ(r.rows[0].birth_year(), 2011);
  EXPECT_EQ(r.rows[1].id(), "ra:SP:000123456789-0");
  EXPECT_EQ(r.rows[1].grade(), "1.ª série");
  EXPECT_EQ(r.rows[1].birth_year(), std::nullopt) << "a date of birth is never kept";
  EXPECT_EQ(r.problems,
            (std::vector<std::string>{
                "alunos.csv, linha 3: nascimento \"14/03/2010\" não é só o ano, como 2011 (valor não usado)"}));
  EXPECT_EQ(r.rows[2].grade(), "");
  EXPECT_EQ(r.rows[2].birth_year(), std::nullopt);
  const Roster old = parse_roster("arquivo;nome;turma\nana9a;Ana;9A\n");
  EXPECT_EQ(old.rows[0].grade(), "");
  EXPECT_EQ(old.rows[0].birth_year(), std::nullopt);
}

}  // namespace
