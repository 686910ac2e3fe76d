/*
 * Checks the notice shown when the terminal is smaller than 80 x 25: one table fixes exact line
 * breaks, and a sweep over small sizes checks that the lines fit. The full wording gives way to a
 * shorter one when it would need more rows than there are.
 */
#include "common/platform/size_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voctest::common;

namespace {

using Lines = std::vector<std::string>;

std::string joined(const Lines& lines) {
  std::string all;
  for (const std::string& l : lines) all += (all.empty() ? "" : " ") + l;
  return all;
}

TEST(SizeNotice, WrapsAtWordsIntoTheTerminal) {
  // Numbers stay with their words: at 40 columns the first line is 32 long and "25" would still
  // fit, but "25 linhas" would make 42, so both move down.
  const struct {
    int columns, rows;
    Lines lines;
  } cases[] = {
      {70, 20, {"A janela precisa de 80 colunas e 25 linhas (tem 70 x 20). Aumente-a,", "por favor."}},
      {40, 20, {"A janela precisa de 80 colunas e", "25 linhas (tem 40 x 20). Aumente-a, por", "favor."}},
      {20, 5, {"A janela precisa de", "80 colunas e", "25 linhas (tem", "20 x 5). Aumente-a,", "por favor."}},
      // Too few rows for the whole notice: the short one.
      {20, 4, {"Aumente a janela", "para 80 x 25 (tem", "20 x 4)."}},
      {79, 1, {"A janela precisa de 80 colunas e 25 linhas (tem 79 x 1). Aumente-a, por favor."}},
      {60, 1, {"Aumente a janela para 80 x 25 (tem 60 x 1)."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_notice_lines(c.columns, c.rows), c.lines) << c.columns << " x " << c.rows;
  }
}

TEST(SizeNotice, AlwaysFitsAndKeepsEveryWordFrom20x5Up) {
  const std::string whole_at = "A janela precisa de 80 colunas e 25 linhas (tem ";
  for (int columns = 1; columns < 80; ++columns) {
    for (int rows = 1; rows <= 30; ++rows) {
      const Lines lines = size_notice_lines(columns, rows);
      ASSERT_FALSE(lines.empty());
      ASSERT_LE(lines.size(), static_cast<size_t>(rows)) << columns << " x " << rows;
      for (const std::string& l : lines) ASSERT_LE(l.size(), static_cast<size_t>(columns)) << l;
      // Below this size only a non-empty result that fits is required; from here on, joining the
      // lines with single spaces must give back the full wording.
      if (columns >= 20 && rows >= 5) {
        EXPECT_EQ(joined(lines),
                  whole_at + std::to_string(columns) + " x " + std::to_string(rows) + "). Aumente-a, por favor.")
            << columns << " x " << rows;
      }
    }
  }
}

}  // namespace
