#include "reports/visible_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace voctest::reports;

namespace {

TEST(VisibleText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"aluno2", "aluno2"},
      {"joão Ação €", "joão Ação €"},
      {"\x1b]0;dono\x07", "\\x1b]0;dono\\x07"},                          // window title
      {"\x1b]52;c;ZXZpbA==\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\"},        // clipboard
      {"\x1b[2J\x1b[H\r\n\t\b", "\\x1b[2J\\x1b[H\\x0d\\x0a\\x09\\x08"},  // cursor, line breaks
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\x7f", "a\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},           // the one-byte CSI, written in UTF-8
      {"jo\xe3o", "jo\\xe3o"},  // Latin-1
      {"\xff\xfe", "\\xff\\xfe"},
      {"fim\xc3", "fim\\xc3"},                       // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xe2\x82"
       "x",
       "\\xe2\\x82x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_text(c.text), c.shown) << c.shown;
    EXPECT_EQ(visible_text(c.shown), c.shown) << "twice is once: " << c.shown;
  }
}

}  // namespace
