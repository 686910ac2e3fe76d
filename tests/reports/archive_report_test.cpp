#include "reports/archive_report.h"
#include "school/archive_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "reports/text_report.h"
#include "scoring/reasons.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

namespace fs = std::filesystem;

TEST(ArchiveReport, ModeOfTheStoredScores) {
  TempDir dir;
  struct Case {
    const char* file;
    ArchivedTest test;
    ScoreMode mode;
  } cases[] = {
      {"cap.krk", {.filtered = false}, ScoreMode::capacity},
      {"capsalvo.krk", {.filtered = true}, ScoreMode::capacity},
      {"vont.krk", {.will = true, .filtered = true}, ScoreMode::will},
      {"grau9.krk", {.study_grade = 9, .will = true, .filtered = true}, ScoreMode::capacity},  // both modes alike
  };
  for (const Case& c : cases) {
    c.test.write(dir, c.file);
    const ArchiveReport r = read_archive_report(dir.file(c.file));
    ASSERT_FALSE(r.damage) << c.file << ": " << *r.damage;
    EXPECT_EQ(r.mode, c.mode) << c.file;
    EXPECT_FALSE(r.rescored_differs) << c.file;
  }

  // One score changed by hand matches neither mode.
  StateArrays a = ArchivedTest{}.arrays();
  a.score[1] += 1;
  write_file(dir, "mexido.krk", record_bytes(a, kProfessions));
  const ArchiveReport tampered = read_archive_report(dir.file("mexido.krk"));
  EXPECT_EQ(tampered.mode, ScoreMode::mismatch);
  EXPECT_EQ(mode_text(tampered.mode), "não confere");
}

TEST(ArchiveReport, ListAsTheResultsScreenRanksIt) {
  TempDir dir;
  ArchivedTest{.study_grade = 7}.write(dir, "ana.krk");
  const ArchiveReport r = read_archive_report(dir.file("ana.krk"));
  EXPECT_EQ(r.name, "ana");
  EXPECT_EQ(r.sex, 2);
  EXPECT_EQ(r.school_level, 2);
  EXPECT_EQ(r.study_grade, 7);
  ASSERT_EQ(r.ranked.size(), 50u) << "the catalogue ranks more than the list holds";
  for (std::size_t k = 0; k < r.ranked.size(); ++k) {
    const RankedProfession& p = r.ranked[k];
    EXPECT_EQ(p.rank, static_cast<int>(k + 1));
    if (k > 0) {
      const RankedProfession& before = r.ranked[k - 1];
      EXPECT_TRUE(before.score > p.score || (before.score == p.score && before.index < p.index)) << p.rank;
      EXPECT_GT(before.percent, p.percent);
    }
    EXPECT_FALSE(p.index >= 151 && p.index <= 187) << "a study grade of 7 clears 151-187";
  }
  ASSERT_EQ(r.reasons.size(), 5u);
  EXPECT_EQ(r.assessment.substr(0, r.assessment.find('\n')), "Aluno Razoavel. Pouca  chance  de");
  EXPECT_EQ(ranked_rows(r, false).size(), 20u);
  EXPECT_EQ(ranked_rows(r, true).size(), 50u);
}

TEST(ArchiveReport, ReasonsSetEachPlaceAgainstTheMeanOfTheList) {
  TempDir dir;
  ArchivedTest{}.write(dir, "ana.krk");
  const ArchiveReport r = read_archive_report(dir.file("ana.krk"));
  ASSERT_EQ(r.reasons.size(), 5u);
  double mean = 0;
  for (const RankedProfession& p : r.ranked) mean += p.score;
  mean /= static_cast<double>(r.ranked.size());
  for (std::size_t k = 0; k < r.reasons.size(); ++k) {
    const ProfessionReasons& why = r.reasons[k];
    EXPECT_EQ(why.index, r.ranked[k].index);
    EXPECT_EQ(why.rank, r.ranked[k].rank);
    EXPECT_NEAR(why.above_mean, r.ranked[k].score - mean, 1e-3);
    ASSERT_EQ(why.most_for.size(), 3u);
    ASSERT_EQ(why.most_against.size(), 2u);
    EXPECT_GE(why.most_for[0].points, why.most_for[1].points);
    EXPECT_GE(why.most_for[1].points, why.most_for[2].points);
    EXPECT_LE(why.most_against[0].points, why.most_against[1].points);
    EXPECT_LT(why.most_against[1].points, 0);
    for (const QuestionPoints& q : why.most_for) {
      EXPECT_EQ(q.answer, r.answers[q.question]);
      EXPECT_EQ(q.text.substr(0, q.text.find('-')), std::to_string(q.question));
      EXPECT_GT(q.points, 0);
      EXPECT_FALSE(q.ideal.empty());
      EXPECT_NEAR(q.profession_points - q.list_mean, q.points, 1e-9);
      for (const QuestionPoints& against : why.most_against) EXPECT_NE(q.question, against.question);
    }
    for (const QuestionPoints& q : why.most_against) {
      EXPECT_NEAR(q.profession_points - q.list_mean, q.points, 1e-9);
      EXPECT_FALSE(q.at_ideal()) << "question " << q.question << " answered at the ideal counts against";
    }
    EXPECT_TRUE(why.has_next);
  }
}

TEST(ArchiveReport, WillModeRescoresTheAnswers) {
  TempDir dir;
  ArchivedTest{.study_grade = 3}.write(dir, "ana.krk");
  const ArchiveReport stored = read_archive_report(dir.file("ana.krk"));
  const ArchiveReport will = read_archive_report(dir.file("ana.krk"), {.will_mode = true});
  EXPECT_TRUE(will.will_rescored);
  EXPECT_EQ(will.mode, ScoreMode::capacity) << "the mode of the stored scores stays";
  EXPECT_NE(stored.ranked.front().index, will.ranked.front().index)
      << "grade 3 keeps the demanding professions out that Will mode lets in";
}

TEST(ArchiveReport, DamagedFilesSayWhatIsWrong) {
  TempDir dir;
  ArchivedTest{}.write(dir, "bom.krk");
  write_file(dir, "curto.krk", "xyz");
  StateArrays a = ArchivedTest{}.arrays();
  a.rating[7] = 12;
  write_file(dir, "resposta.krk", record_bytes(a, kProfessions));
  fs::create_directory(dir.file("pasta.krk"));
  ASSERT_EQ(::mkfifo(dir.file("fila.krk").c_str(), 0600), 0);
  TempDir outside;
  ArchivedTest{}.write(outside, "fora.krk");
  fs::create_symlink(outside.file("fora.krk"), dir.file("ligado.krk"));
  fs::create_symlink(dir.file("bom.krk"), dir.file("dentro.krk"));

  const struct {
    const char* file;
    const char* reason;  // empty: sound
  } cases[] = {
      {"bom.krk", ""},
      {"curto.krk", "arquivo incompleto: 3 bytes"},
      {"resposta.krk", "resposta da questão 7 fora da escala"},
      {"pasta.krk", "é um diretório"},
      {"fila.krk", "não é um arquivo comum"},
      {"ligado.krk", "é uma ligação simbólica"},
      {"dentro.krk", "é uma ligação simbólica"},  // dalvo2 finds no archive under a link either
      {"falta.krk", "o arquivo não existe"},
  };
  for (const auto& c : cases) {
    const ArchiveReport r = read_archive_report(dir.file(c.file));
    if (*c.reason == '\0') {
      EXPECT_FALSE(r.damage) << c.file << ": " << *r.damage;
      EXPECT_FALSE(r.ranked.empty()) << c.file;
    } else {
      ASSERT_TRUE(r.damage) << c.file;
      EXPECT_NE(r.damage->find(c.reason), std::string::npos) << c.file << ": " << *r.damage;
      EXPECT_TRUE(r.ranked.empty());
      EXPECT_NE(list_line(r).find(*r.damage), std::string::npos);
    }
  }
}

TEST(ArchiveFiles, SortedAsAPersonSortsNamesOrderKeptOverThreads) {
  TempDir dir;
  const std::vector<std::string> sorted = {"aluno1.krk", "Aluno2.krk", "aluno10.krk", "aluno10b.krk",
                                           "Álvaro.krk", "bia.KRK",    "zeca.krk"};
  for (const char* name :
       {"zeca.krk", "aluno10.krk", "Álvaro.krk", "aluno1.krk", "bia.KRK", "Aluno2.krk", "aluno10b.krk"})
    ArchivedTest{.study_grade = static_cast<float>(std::strlen(name) % 10)}.write(dir, name);
  write_file(dir, "aluno10.krk", "danificado");
  write_file(dir, "pro.dat", "");
  write_file(dir, "notas.txt", "");

  const std::vector<fs::path> files = archive_files(dir.path());
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(f.filename().string());
  EXPECT_EQ(names, sorted);

  const std::vector<ArchiveReport> one = read_archive_reports(files, {}, 1);
  std::size_t last_progress = 0;
  const std::vector<ArchiveReport> four = read_archive_reports(files, {}, 4, [&](std::size_t done) {
    EXPECT_GE(done, last_progress);
    last_progress = done;
  });
  EXPECT_EQ(last_progress, files.size());
  ASSERT_EQ(one.size(), files.size());
  ASSERT_EQ(four.size(), files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    EXPECT_EQ(one[k].file_name, sorted[k]);
    EXPECT_EQ(four[k].file_name, sorted[k]);
    EXPECT_EQ(list_line(one[k]), list_line(four[k]));
    EXPECT_EQ(one[k].damage.has_value(), sorted[k] == "aluno10.krk") << sorted[k];
  }
}

TEST(ArchiveFiles, TheArchivesThatDalvo2Lists) {
  TempDir dir;
  ArchivedTest{}.write(dir, "bom.krk");
  ArchivedTest{}.write(dir, "outro.KRK");
  fs::create_symlink(dir.file("bom.krk"), dir.file("dentro.krk"));
  fs::create_symlink("/nenhum/lugar.krk", dir.file("solto.krk"));
  fs::create_directory(dir.file("pasta.krk"));
  ASSERT_EQ(::mkfifo(dir.file("fila.krk").c_str(), 0600), 0);

  std::vector<std::string> listed;
  for (const fs::path& f : archive_files(dir.path())) listed.push_back(f.filename().string());
  EXPECT_EQ(listed, DataDirectory(dir.path()).list("*.krk"));
  EXPECT_EQ(listed, (std::vector<std::string>{"bom.krk", "outro.KRK"}));
}

TEST(FindProfession, ByIndexOrNameWithoutAccentsOrCase) {
  const struct {
    const char* asked;
    std::optional<int> index;
  } cases[] = {{"37", 37},
               {"psicologia", 37},
               {"PSICOLOGIA", 37},
               {"eng.eletronico", 3},
               {"Eng.Eletrônico", 3},
               {"110", std::nullopt},
               {"999", std::nullopt},
               {"eng.", std::nullopt},
               {"", std::nullopt},
               {"astronauta", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(find_profession(c.asked), c.index) << c.asked;
  EXPECT_GT(professions_matching("eng.").size(), 5u);
}

}  // namespace

namespace {

TEST(ArchiveReport, FragilePlacesReadAsOneGroupAndTheSignsAreShown) {
  TempDir dir;
  std::vector<std::pair<int, float>> run;
  for (int q = 1; q <= 30; ++q) run.emplace_back(q, 5.0f);
  ArchivedTest{.low = run}.write(dir, "ana.krk");
  const ArchiveReport r = read_archive_report(dir.file("ana.krk"));
  const std::vector<std::pair<int, int>> groups = tied_groups(r);
  // Every fragile place is in a group with the next, and a group holds nothing else.
  for (const ProfessionReasons& why : r.reasons) {
    const bool grouped = std::any_of(groups.begin(), groups.end(),
                                     [&](const auto& g) { return g.first <= why.rank && why.rank + 1 <= g.second; });
    EXPECT_EQ(grouped, why.has_next && fragile(why.firmness)) << why.rank;
  }
  std::string shown;
  for (const std::string& line : show_lines(r, false)) shown += line + "\n";
  EXPECT_EQ(shown.find("Na prática empatadas") != std::string::npos, !groups.empty()) << shown;
  ASSERT_FALSE(r.signs.empty());
  EXPECT_EQ(r.signs.front().code, "sequencia_longa");
  EXPECT_NE(shown.find("Sinais nas respostas, para conversar com o aluno (não são um veredito):\n  - " +
                       r.signs.front().text),
            std::string::npos)
      << shown;
}

}  // namespace
