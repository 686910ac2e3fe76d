// The text frames between the student's page and the lab, as the page
// receives them and as the lab reads the page's.
#include "lab/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace voctest::lab;

namespace {

TEST(StudentMessages, EachMessageToThePageHasItsKindFirstAndItsFields) {
  EXPECT_EQ(messages::tone(440, 54'945), R"({"tipo":"som","frequencia":440,"ms":55})");
  EXPECT_EQ(messages::tone(0, 499), R"({"tipo":"som","frequencia":0,"ms":0})") << "a pause, rounded to whole ms";
  EXPECT_EQ(messages::beep(), R"({"tipo":"bipe"})");
  EXPECT_EQ(messages::taken_over(), R"({"tipo":"assumida"})");
  EXPECT_EQ(messages::ended("professor"), R"({"tipo":"fim","como":"professor"})");
  EXPECT_EQ(messages::accessible(), R"({"tipo":"acessivel"})");
  EXPECT_EQ(messages::refused("cheio"), R"({"tipo":"erro","motivo":"cheio"})");
  EXPECT_EQ(messages::ended("a\"b\\\x01"), R"({"tipo":"fim","como":"a\"b\\\u0001"})") << "escaped as JSON";
}

}  // namespace

namespace {

TEST(StudentMessages, OnlyAPauseOrAResumeOfTheRightTypeIsReadFromThePage) {
  using messages::FromPage;
  const struct {
    const char* frame;
    std::optional<FromPage> read;
  } cases[] = {
      {R"({"tipo":"pausa"})", FromPage::pause},
      {R"({"tipo":"retoma"})", FromPage::resume},
      {R"( {"tipo" : "pausa", "de": 1} )", FromPage::pause},
      {R"({"tipo":5})", std::nullopt},
      {R"({"tipo":null})", std::nullopt},
      {R"({"tipo":["pausa"]})", std::nullopt},
      {R"({"tipo":{"tipo":"pausa"}})", std::nullopt},
      {R"({"tipo":true})", std::nullopt},
      {R"({"tipo":"PAUSA"})", std::nullopt},
      {R"({"tipo":"som"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["pausa"])", std::nullopt},
      {R"("pausa")", std::nullopt},
      {"pausa", std::nullopt},
      {R"({"tipo":"pausa")", std::nullopt},
      {"{\"tipo\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(messages::from_page(c.frame), c.read) << c.frame;
}

}  // namespace
