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

// No address is ever locked out: each wrong code's answer waits longer
// than its address's last, and a right code is checked whatever came before.
TEST(WrongCodes, AnAddresssWrongAnswersWaitLongerEachTime) {
  using namespace std::chrono_literals;
  lab::WrongCodeLimiter limiter;
  const auto t0 = lab::WrongCodeLimiter::Clock::time_point{} + 1000h;
  const std::vector<long> waits{250, 500, 1000, 2000, 4000, 8000, 8000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const auto now = t0 + i * 1s;
    ASSERT_TRUE(limiter.allowed("10.0.0.5", now)) << i;
    EXPECT_EQ(limiter.failed("10.0.0.5", now).count(), waits[i]) << i;
  }
  EXPECT_TRUE(limiter.allowed("10.0.0.5", t0 + 8s)) << "a right code from the same address is still checked";
  EXPECT_EQ(limiter.failed("10.0.0.6", t0 + 8s).count(), 250) << "another address starts afresh";
  EXPECT_EQ(limiter.failed("10.0.0.5", t0 + 8s + 11min).count(), 250) << "ten quiet minutes are forgotten";
}

// Over all addresses, a burst and then `per_second` wrong codes a second are
// checked, and `in_flight` answers wait at once; past that an attempt is put
// off unchecked. The counts make the log's one line a minute.
TEST(WrongCodes, TheWholeLabHasItsBounds) {
  using namespace std::chrono_literals;
  lab::WrongCodeLimiter::Bounds bounds;
  bounds.per_second = 10;
  bounds.burst = 30;
  bounds.in_flight = 1000;
  lab::WrongCodeLimiter limiter(bounds);
  const auto t0 = lab::WrongCodeLimiter::Clock::time_point{} + 1000h;
  int checked = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string address = "10.0." + std::to_string(i % 50) + ".1";  // many addresses
    if (!limiter.allowed(address, t0)) continue;
    ++checked;
    limiter.failed(address, t0);
  }
  EXPECT_EQ(checked, 30) << "the burst";
  EXPECT_FALSE(limiter.allowed("10.9.9.9", t0));
  int next_second = 0;
  for (int i = 0; i < 100; ++i) {
    if (!limiter.allowed("10.1.1.1", t0 + 1s)) continue;
    ++next_second;
    limiter.failed("10.1.1.1", t0 + 1s);
  }
  EXPECT_EQ(next_second, 10) << "per second";
  const lab::WrongCodeLimiter::Counts counts = limiter.counts();
  EXPECT_EQ(counts.wrong, 40u);
  EXPECT_EQ(counts.refused, 161u);
  EXPECT_EQ(counts.addresses, 52u);
  EXPECT_EQ(lab::WrongCodeLimiter::summary(counts),
            "tarvelin-sala: no último minuto, 40 códigos errados, 161 tentativas adiadas por excesso de códigos "
            "errados (52 endereços)");
  EXPECT_EQ(lab::WrongCodeLimiter::summary({}), "");

  // The answers waiting at once.
  bounds.per_second = 1000;
  bounds.burst = 1000;
  bounds.in_flight = 3;
  lab::WrongCodeLimiter held(bounds);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(held.allowed("10.2.2.2", t0)) << i;
    held.failed("10.2.2.2", t0);  // 250, 500 and 1000 ms
  }
  EXPECT_FALSE(held.allowed("10.3.3.3", t0 + 100ms));
  EXPECT_TRUE(held.allowed("10.3.3.3", t0 + 300ms)) << "the first answer went";
}

}  // namespace
