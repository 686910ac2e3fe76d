/*
 * Feeds small CSV texts to parse_roster and checks the rows it keeps, the problems it reports in
 * Portuguese and the format it detects. Parsed rosters then go on to the functions that fill an
 * ArchiveReport, look up rows and append new ones. A bad line costs only itself: it is skipped
 * with a message while the lines around it still load.
 */
#include "counsellor/roster.h"

#include <gtest/gtest.h>

#include <string>

#include "counsellor/archive_report.h"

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

// Builds a header and three rows: a good one, one dated 31 February, and one whose quoted name
// contains the separator and whose date is empty.
std::string roster_text(const Dialect& d) {
  const std::string s(1, d.separator);
  std::string text =
      std::string("turma") + s + "Arquivo" + s + "nome" + s + "data" + d.line_end +  // any order, any case
      "9A" + s + "mariana1" + s + "Mariana Conceição" + s + "14/03/2026" + d.line_end + "9A" + s + "joao" + s + "João" +
      s + "31/02/2026" + d.line_end + "9B" + s + "FÁBIO.KRK" + s + "\"Fábio " + s + " Filho\"" + s + "" + d.line_end;
  if (d.cp1252) {
    text = cp1252_from_utf8(text);
  }
  // The mark is added after any conversion, so its three bytes never pass through
  // cp1252_from_utf8.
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
    EXPECT_EQ(r.rows[0].name, "Mariana Conceição");
    EXPECT_EQ(r.rows[0].group, "9A");
    ASSERT_TRUE(r.rows[0].date);
    std::tm tm{};
    localtime_r(&*r.rows[0].date, &tm);
    EXPECT_EQ(tm.tm_mday, 14);
    // tm_mon counts from 0, so March is 2.
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(r.rows[1].name, std::string("Fábio ") + d.separator + " Filho");  // quoted: the separator is text
    EXPECT_EQ(r.rows[1].line, 4);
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
  EXPECT_EQ(r.rows[0].archive, "ana");
  const std::vector<std::string> expected{"alunos.csv, linha 3: sem arquivo (linha ignorada)",
                                          "alunos.csv, linha 4: o arquivo ANA já está na linha 2 (linha ignorada)",
                                          "alunos.csv, linha 5: mais colunas que o cabeçalho (linha ignorada)",
                                          "alunos.csv, linha 7: aspas sem fechamento (linha ignorada)"};
  EXPECT_EQ(r.problems, expected);
}

TEST(Roster, AHeaderWithoutTheColumnsIsOneProblem) {
  // The second argument is the file name that the messages show; without it they say alunos.csv,
  // as in the tests above. The missing turma column stops the reading at the header, so the data
  // row adds no problem of its own.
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
  // The row says "Fábio" and the file is "fabio.krk": case, accent and extension do not count in
  // the match.
  ASSERT_TRUE(apply_roster(r, fabio));
  EXPECT_EQ(fabio.full_name, "Fábio Lima");
  EXPECT_EQ(fabio.group, "9B");
  EXPECT_EQ(fabio.year, "2026");
  EXPECT_EQ(fabio.notes, "canhoto");
  EXPECT_EQ(fabio.date, 7);  // no date in the roster: the file's stays
  EXPECT_NE(find_row(r, "ANA"), nullptr);
  // The whole name has to match; "ana" being the start of "anabela" is not enough.
  EXPECT_EQ(find_row(r, "anabela.krk"), nullptr);
  // FABIO.KRK accounts for the first row, which leaves only ana.krk without an archive.
  const auto orphans = rows_without_archive(r, {"FABIO.KRK"});
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0]->archive, "ana.krk");
  // Case and outer blanks are ignored, and an empty second argument accepts the group.
  EXPECT_TRUE(group_matches(" 9b ", "9B"));
  EXPECT_FALSE(group_matches("9A", "9B"));
  EXPECT_TRUE(group_matches("9A", ""));
}

TEST(Roster, DatesInTheFormsASpreadsheetWrites) {
  struct Case {
    const char* text;
    bool valid;
    // Read only when valid is true; the rejected texts leave them at 0.
    int day, month, year, hour;
  };
  // 2025 is not a leap year, so 29 February is refused, as are a two-digit year and anything
  // trailing the date.
  for (const Case& c : {Case{"2026-03-14", true, 14, 3, 2026, 0}, Case{"14/03/2026 09:30", true, 14, 3, 2026, 9},
                        Case{"14-03-2026", true, 14, 3, 2026, 0}, Case{"29/02/2025", false, 0, 0, 0, 0},
                        Case{"14/03/26", false, 0, 0, 0, 0}, Case{"ontem", false, 0, 0, 0, 0},
                        Case{"2026-03-14x", false, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.text);
    const auto when = parse_roster_date(c.text);
    ASSERT_EQ(when.has_value(), c.valid);
    if (!when) continue;
    std::tm tm{};
    localtime_r(&*when, &tm);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_hour, c.hour);
  }
}

TEST(Roster, NewRowsKeepTheFileAsItIs) {
  // Windows-1252, tab, LF, no final line end, the archive in the second column.
  const std::string existing = cp1252_from_utf8("turma\tarquivo\tnome\n9A\tana\tAna Conceição");
  const Roster parsed = parse_roster(existing);
  const std::string out = roster_with_rows(existing, parsed, {"bia", "fábio"});
  // The old text lacks a final line end, so one is added before the first new row. The new rows
  // follow the file's column order, tab and encoding, with only the archive filled in.
  EXPECT_EQ(out, existing + "\n\tbia\t\n" + cp1252_from_utf8("\tfábio\t\n"));
  EXPECT_EQ(parse_roster(out).rows.size(), 3u);

  // Empty text gets the default format: a byte order mark, semicolons, CRLF and six columns. The
  // name "a;b" is quoted because it contains the separator.
  const std::string fresh = roster_with_rows("", Roster{}, {"a;b"});
  EXPECT_EQ(fresh,
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;ano;data;observacoes\r\n\"a;b\";;;;;\r\n");

  // With a class, the new rows carry it in the file's class column.
  EXPECT_EQ(roster_with_rows(existing, parsed, {"bia"}, "9B"), existing + "\n9B\tbia\t\n");
  EXPECT_EQ(roster_with_rows("", Roster{}, {"eva"}, "9 A"),
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;ano;data;observacoes\r\neva;;9 A;;;\r\n");
}

TEST(Roster, Cp1252RoundTrip) {
  // The euro sign and the curly quotes lie in 0x80 to 0x9F, where Windows-1252 differs from
  // Latin-1, so a plain Latin-1 conversion would fail here.
  const std::string utf8 = "Administração €‘’ ÿ";
  EXPECT_FALSE(is_utf8(cp1252_from_utf8(utf8)));
  EXPECT_EQ(utf8_from_cp1252(cp1252_from_utf8(utf8)), utf8);
  EXPECT_TRUE(is_utf8(utf8));
  EXPECT_FALSE(is_utf8("\xC3"));      // cut short
  EXPECT_FALSE(is_utf8("\xC0\xAF"));  // overlong
}

}  // namespace
