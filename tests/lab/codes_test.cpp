#include "lab/codes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "school/tool_state.h"
#include "tests/support/ring.h"

using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::lab;
using namespace voctest;

namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Code, EightCharactersOfTheAlphabetWithoutLookAlikes) {
  for (const char c : lab::kCodeAlphabet) EXPECT_EQ(std::string("0O1IlL").find(c), std::string::npos) << c;
  std::set<char> seen;
  std::set<std::string> codes;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = lab::make_code();
    ASSERT_EQ(code.size(), lab::kCodeLength);
    for (const char c : code) {
      ASSERT_NE(lab::kCodeAlphabet.find(c), std::string_view::npos) << code;
      seen.insert(c);
    }
    codes.insert(code);
  }
  EXPECT_EQ(seen.size(), lab::kCodeAlphabet.size()) << "every letter is drawn";
  EXPECT_EQ(codes.size(), 2000u);
}

TEST(Code, WhatAStudentTypesIsReadAsACode) {
  const struct {
    const char* typed;
    const char* code;  // nullptr: not a code
  } cases[] = {
      {"ABCD2345", "ABCD2345"},     {"abcd2345", "ABCD2345"}, {" abcd-2345 ", "ABCD2345"},
      {"ABCD 2345", "ABCD2345"},    {"ABCD234", nullptr},     {"ABCD23456", nullptr},
      {"ABCD234O", nullptr},        {"ABCD2341", nullptr},    {"", nullptr},
      {"ABCD234\xc3\xa9", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = lab::normalize_code(c.typed);
    if (c.code) {
      ASSERT_TRUE(got) << c.typed;
      EXPECT_EQ(*got, c.code) << c.typed;
    } else {
      EXPECT_FALSE(got) << c.typed << " -> " << got.value_or("");
    }
  }
}

TEST(Code, HashIsKeyedAndComparedWhole) {
  const std::string key1(64, 'a'), key2(64, 'b');
  EXPECT_EQ(lab::code_hash(key1, "ABCD2345").size(), 64u);
  EXPECT_EQ(lab::code_hash(key1, "ABCD2345"), lab::code_hash(key1, "ABCD2345"));
  EXPECT_NE(lab::code_hash(key1, "ABCD2345"), lab::code_hash(key2, "ABCD2345"));
  EXPECT_NE(lab::code_hash(key1, "ABCD2345"), lab::code_hash(key1, "ABCD2346"));
  EXPECT_TRUE(lab::equal_in_constant_time("abcdef", "abcdef"));
  EXPECT_FALSE(lab::equal_in_constant_time("abcdef", "abcdeg"));
  EXPECT_FALSE(lab::equal_in_constant_time("gbcdef", "abcdef"));
  EXPECT_FALSE(lab::equal_in_constant_time("abcdef", "abcde"));
}

class CodeBookTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(0); }
  void TearDown() override { ::umask(old_umask_); }
  TempDir dir;
  mode_t old_umask_ = 0;
};

TEST_F(CodeBookTest, CodesAreMadeOnlyForStudentsWithoutOneAndKeptAsHashes) {
  lab::CodeBook book(dir.path());
  const auto first = book.make_missing({"ana9a", "bruno9a"});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].student, "ana9a");
  EXPECT_EQ(first[1].student, "bruno9a");
  const auto second = book.make_missing({"ana9a", "bruno9a", "carla9a"});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].student, "carla9a");

  const std::filesystem::path state = dir.path() + "/.tarvelin";
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(state / tool_state::kCodes), 0600u);
  EXPECT_EQ(mode_of(state / lab::kCodesKeyFile), 0600u);
  const std::string stored = read_bytes((state / tool_state::kCodes).string());
  const std::string key = read_bytes((state / lab::kCodesKeyFile).string());
  for (const auto& made : {first[0], first[1], second[0]}) {
    EXPECT_EQ(stored.find(made.code), std::string::npos) << "never in the clear";
    EXPECT_NE(stored.find(lab::code_hash(key, made.code)), std::string::npos);
    const auto verified = book.verify(made.code);
    ASSERT_TRUE(verified) << made.student;
    EXPECT_EQ(verified->student(), made.student);
  }
  EXPECT_FALSE(book.verify("ABCD2345"));
  EXPECT_FALSE(book.verify(""));
  EXPECT_FALSE(book.verify(std::string(first[0].code, 0, 7)));
  // Typed in lower case with a blank, it is the same code.
  std::string typed = first[1].code;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(book.verify(typed.substr(0, 4) + " " + typed.substr(4)));
}

TEST_F(CodeBookTest, RenewingACodeEndsTheOldOne) {
  lab::CodeBook book(dir.path());
  const std::string old_code = book.make_missing({"ana9a"}).at(0).code;
  const auto renewed = book.renew({"ana9a"});
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_NE(renewed[0].code, old_code);
  EXPECT_FALSE(book.verify(old_code));
  ASSERT_TRUE(book.verify(renewed[0].code));
  book.remove({"ana9a"});
  EXPECT_FALSE(book.verify(renewed[0].code));
  EXPECT_FALSE(book.has_code("ana9a"));
}

TEST_F(CodeBookTest, ARunningBookSeesCodesMadeByAnotherAtOnce) {
  lab::CodeBook server(dir.path());
  EXPECT_FALSE(server.verify("ABCD2345"));
  lab::CodeBook command(dir.path());
  const std::string code = command.make_missing({"ana9a"}).at(0).code;
  ASSERT_TRUE(server.verify(code));
  const std::string renewed = command.renew({"ana9a"}).at(0).code;
  EXPECT_FALSE(server.verify(code));
  EXPECT_TRUE(server.verify(renewed));
  // Both write: neither loses the other's codes.
  const std::string by_server = server.make_missing({"bruno9a"}).at(0).code;
  const std::string by_command = command.make_missing({"carla9a"}).at(0).code;
  EXPECT_TRUE(server.verify(by_command));
  EXPECT_TRUE(command.verify(by_server));
  EXPECT_TRUE(command.verify(renewed));
}

TEST(WrongCodes, TenAMinuteThenTheAddressIsRefusedForAWhile) {
  using namespace std::chrono_literals;
  lab::WrongCodeLimiter limiter(10, 300s);
  const auto t0 = lab::WrongCodeLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(limiter.allowed("10.0.0.5", t0 + i * 1s)) << i;
    limiter.failed("10.0.0.5", t0 + i * 1s);
  }
  EXPECT_TRUE(limiter.allowed("10.0.0.5", t0 + 10s)) << "ten wrong codes are tolerated";
  limiter.failed("10.0.0.5", t0 + 10s);
  EXPECT_FALSE(limiter.allowed("10.0.0.5", t0 + 11s));
  EXPECT_FALSE(limiter.allowed("10.0.0.5", t0 + 309s));
  EXPECT_TRUE(limiter.allowed("10.0.0.6", t0 + 11s)) << "another address is not touched";
  EXPECT_TRUE(limiter.allowed("10.0.0.5", t0 + 311s));

  // Wrong codes spread over more than a minute never add up to a refusal.
  for (int i = 0; i < 40; ++i) limiter.failed("10.0.0.7", t0 + i * 7s);
  EXPECT_TRUE(limiter.allowed("10.0.0.7", t0 + 280s));
}

}  // namespace
