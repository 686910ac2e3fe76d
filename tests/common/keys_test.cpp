/*
 * Checks that is_key accepts a one-byte key in either case of the letter, and refuses an empty key
 * or a longer one, even where the letter is its second byte.
 */
#include "common/keys.h"

#include <gtest/gtest.h>

#include <string>

using namespace voctest::common;
using namespace voctest::base;

namespace {

TEST(LetterKey, EitherCaseOfTheOneLetter) {
  const struct {
    std::string key;
    bool is_s;
  } cases[] = {{"S", true},
               {"s", true},
               {"N", false},
               {"", false},
               {"SS", false},
               {std::string(kDown), false},
               {std::string{'\0', 'S'}, false}};
  for (const auto& c : cases) EXPECT_EQ(is_key(c.key, 'S'), c.is_s) << "key of " << c.key.size() << " bytes: " << c.key;
}

}  // namespace
