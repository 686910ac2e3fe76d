#include "lab/collect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scoring/answered_test.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::lab;
using namespace voctest;

namespace {

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

mode_t mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

QuestionnaireAnswers some_answers(int seed) {
  QuestionnaireAnswers a;
  a.study_grade = 6;
  a.sex = 2;
  for (int q = 1; q <= kAptitudeQuestions; ++q) a.ratings[q] = static_cast<float>((q * seed) % 10);
  a.ratings[kSchoolLevelQuestion] = 2;
  return a;
}

TEST(FreeArchiveName, NextFreeNameCaseAside) {
  TempDir dir;
  EXPECT_EQ(lab::free_archive_name(dir.path(), "ana9a"), "ana9a.krk");
  write_file(dir.file("ANA9A.KRK"), "x");
  EXPECT_EQ(lab::free_archive_name(dir.path(), "ana9a"), "ana9a-2.krk");
  write_file(dir.file("ana9a-2.krk"), "x");
  EXPECT_EQ(lab::free_archive_name(dir.path(), "ana9a"), "ana9a-3.krk");
  EXPECT_EQ(lab::free_archive_name(dir.path(), "ana9a", "auto"), "ana9a-auto.krk");
  write_file(dir.file("ana9a-auto.krk"), "x");
  EXPECT_EQ(lab::free_archive_name(dir.path(), "ana9a", "auto"), "ana9a-auto-2.krk");
}

TEST(CollectArchive, NeverReplacesAnArchiveAndIsPrivate) {
  TempDir dir;
  const mode_t old = ::umask(0);
  const std::string first = capacity_archive(answered_test(some_answers(3)));
  const std::string second = capacity_archive(answered_test(some_answers(7)));
  EXPECT_EQ(lab::collect_archive(dir.path(), "ana9a", first), "ana9a.krk");
  EXPECT_EQ(lab::collect_archive(dir.path(), "ana9a", second), "ana9a-2.krk");
  ::umask(old);
  EXPECT_EQ(read_bytes(dir.file("ana9a.krk")), first);
  EXPECT_EQ(read_bytes(dir.file("ana9a-2.krk")), second);
  EXPECT_EQ(mode_of(dir.file("ana9a.krk")), 0600u);
  EXPECT_EQ(mode_of(dir.file("ana9a-2.krk")), 0600u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += !e.path().empty();
  EXPECT_EQ(files, 2u) << "no temporary left";
}

TEST(CollectArchive, OnlyArchivesCount) {
  const std::string archive = capacity_archive(answered_test(some_answers(3)));
  EXPECT_TRUE(lab::looks_like_archive(archive));
  EXPECT_FALSE(lab::looks_like_archive(archive.substr(0, archive.size() - 1)));
  EXPECT_FALSE(lab::looks_like_archive(std::string(archive.size(), '\xff')));
  EXPECT_FALSE(lab::looks_like_archive("hello"));
  for (const char* name : {"a.krk", "A.KRK", "x.Krk"}) EXPECT_TRUE(lab::is_archive_file_name(name)) << name;
  for (const char* name : {".krk", "a.krkx", "a.kr", "pro.dat", "krk"})
    EXPECT_FALSE(lab::is_archive_file_name(name)) << name;
}

TEST(AutomaticArchive, OnlyACompletedQuestionnaireIsArchivedAndScoredAfresh) {
  const StateArrays answered = answered_test(some_answers(3));
  std::string state;
  for (int i = 1; i <= kProfessions; ++i) {
    state += encode_record(answered.rating[static_cast<size_t>(std::min(i, kRatingSlots))],
                           answered.entry[static_cast<size_t>(i)], answered.ranking[static_cast<size_t>(i)],
                           answered.score[static_cast<size_t>(i)]);
  }
  const auto archive = lab::automatic_archive(state);
  ASSERT_TRUE(archive);
  EXPECT_EQ(*archive, capacity_archive(answered));
  EXPECT_TRUE(lab::same_answers(*archive, state));
  EXPECT_FALSE(lab::same_answers(*archive, capacity_archive(answered_test(some_answers(7)))));

  // At run stage 1 the questionnaire is not over.
  std::string unfinished = state;
  const std::string stage1 = encode_record(1, answered.entry[kRunStageSlot], 0, 0);
  unfinished.replace(static_cast<size_t>(kRunStageSlot - 1) * kRecordLength, kRecordLength, stage1);
  EXPECT_FALSE(lab::automatic_archive(unfinished));
  EXPECT_FALSE(lab::automatic_archive(""));
}

TEST(Sittings, AppendedLinesReadBack) {
  TempDir dir;
  const mode_t old = ::umask(0);
  lab::Sitting a;
  a.student = "ana9a";
  a.start = std::chrono::system_clock::from_time_t(1'790'000'000);
  a.end = a.start + std::chrono::minutes(41);
  a.ending = "saiu";
  a.archives = {"ana9a.krk", "ana9a-2.krk"};
  lab::Sitting b = a;
  b.student = "bruno \"9a\"";
  b.ending = "espera";
  b.archives = {};
  lab::record_sitting(dir.path(), a);
  lab::record_sitting(dir.path(), b);
  ::umask(old);
  EXPECT_EQ(mode_of(dir.path() + "/.tarvelin/sessoes.jsonl"), 0600u);
  const std::string text = read_bytes(dir.path() + "/.tarvelin/sessoes.jsonl");
  EXPECT_EQ(text, lab::sitting_line(a) + "\n" + lab::sitting_line(b) + "\n");
  EXPECT_NE(text.find("\"versao\":\"terminal\""), std::string::npos);
  const auto back = lab::read_sittings(dir.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].student, "ana9a");
  EXPECT_EQ(back[0].start, a.start);
  EXPECT_EQ(back[0].end, a.end);
  EXPECT_EQ(back[0].archives, a.archives);
  EXPECT_EQ(back[1].student, b.student);
  EXPECT_EQ(back[1].ending, "espera");
  EXPECT_FALSE(lab::parse_sitting_line("{\"aluno\":1}"));
  EXPECT_FALSE(lab::parse_sitting_line("not json"));
}

}  // namespace
