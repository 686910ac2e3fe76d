/*
 * Checks the printed report byte for byte against what the headless platform collected in
 * `printed`. One test reaches the printer through the results screen's menu, while the other two
 * call print_report directly with a ranked list and the number of rows to print. The expected
 * strings hold raw CP850 bytes, not the UTF-8 the screen helpers return.
 */
#include "evaluation/printed_report.h"

#include <gtest/gtest.h>

#include "evaluation/ranked_list.h"
#include "evaluation/results_screen.h"
#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// A blank and 78 dashes make 79 bytes, as long as a list row up to its last bar.
const std::string kRule = " " + std::string(78, '\xC4') + "\r\n";

std::string report_head(const std::string& archive_name) {
  // 19 blanks, 45 title characters and 16 blanks fill 80 columns; this holds only while cp850
  // turns Õ into one byte.
  return std::string(19, ' ') + cp850("TESTE VOCACIONAL: PROFISSÕES - TARVELIN 1.1 -") + std::string(16, ' ') +
         "\r\n\r\n\r\n" + std::string(17, ' ') + cp850("PROFISSÕES MAIS PROVAVEIS DE SE ATINGIR (em %)  ") +
         archive_name + "\r\n" + kRule;
}

using PrintedReport = EvaluationTest;

TEST_F(PrintedReport, BytesOfTheListOnPaper) {
  give_scores(0);
  state.arrays.score[111] = 20000;
  state.arrays.score[181] = 10000;
  state.archive_name = "a.krk";
  keys({"v", "I", "t", "r"});
  results_screen(console, state);
  const std::string expected =
      report_head("a.krk") +
      " \xB3  1 \xB3Ind=111 \xB3Ptos=20000 \xB3Suces(%): 44.57 \xB3Niv: Sec \xB3Prof: Prof-111---------\xB3\r\n"
      " \xB3  2 \xB3Ind=181 \xB3Ptos=10000 \xB3Suces(%): 22.17 \xB3Niv: Ger \xB3Prof: Prof-181---------\xB3\r\n" +
      kRule;
  EXPECT_EQ(platform.printed, expected);
  EXPECT_EQ(platform.print_jobs, 1);
  EXPECT_EQ(count_tones(platform, 1000), 2 + 2) << "I leads back to the choice of list";
}

TEST_F(PrintedReport, NothingRankedPrintsTheHeaderAndTwoRuleLines) {
  EvaluationState empty;
  print_report(console, empty, RankedList{}, 0);
  EXPECT_EQ(platform.printed, report_head("") + kRule);
}

TEST_F(PrintedReport, PrintsTheShownCountOnly) {
  give_scores(30);
  print_report(console, state, list_results(state), 20);
  EXPECT_NE(platform.printed.find("\xB3 20 \xB3"), std::string::npos);
  EXPECT_EQ(platform.printed.find("\xB3 21 \xB3"), std::string::npos);
}

}  // namespace
