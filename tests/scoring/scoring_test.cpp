#include "scoring/scoring.h"

#include <gtest/gtest.h>

#include <string>

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

TEST(Gates, NameTheDigitsAndTheGateThatFails) {
  std::string entry = "Teste------------+" + std::string(84, '5');
  entry[17 + kStudyDigit] = '7';
  entry[17 + kSexDigit] = '2';
  entry[17 + kSchoolDigit] = '1';
  const GateVerdict v = check_gates(entry, {6, "M", 2});
  EXPECT_EQ(v.study_digit, 7);
  EXPECT_EQ(v.sex_digit, 2);
  EXPECT_EQ(v.school_digit, 1);
  EXPECT_FALSE(v.study);
  EXPECT_FALSE(v.sex);
  EXPECT_FALSE(v.school);
  EXPECT_TRUE(check_gates(entry, {7, "F", 1}).passes());
  EXPECT_TRUE(check_gates(entry, {7, "", 0}).passes());
}

}  // namespace
