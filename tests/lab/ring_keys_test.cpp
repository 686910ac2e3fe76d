#include "lab/ring_keys.h"

#include <gtest/gtest.h>

#include <string>

using namespace voctest::lab;

namespace {

TEST(RingKeys, NoControlKeyButThoseTheProgramsReadReachesTheRing) {
  const struct {
    std::string keys, reach;
  } cases[] = {
      {"\x03", ""},                          // Ctrl+C: SIGINT
      {"\x1c", ""},                          // Ctrl+\: SIGQUIT
      {"\x1a", ""},                          // Ctrl+Z: SIGTSTP, with no shell to go on
      {"\x13", ""},                          // Ctrl+S: the output freezes
      {"\x11\x04\x16\x0f\x17\x15\x12", ""},  // Ctrl+Q, D, V, O, W, U, R: the line's editing
      {std::string("\0", 1) + "\n\x7f", "\x7f"},
      {"s\x03n\x1a"
       "5",
       "sn5"},
      {"\x1b", "\x1b"},                                // Esc is the programs' own
      {"\x1b[A\x1bOP\x1b[3~", "\x1b[A\x1bOP\x1b[3~"},  // arrows, F1, Delete
      {"ana\b\x7f\r\t", "ana\b\x7f\r\t"},
      {"Jo\xc3\xa3o \xe2\x82\xac", "Jo\xc3\xa3o \xe2\x82\xac"},  // UTF-8 as it came
  };
  for (const auto& c : cases) EXPECT_EQ(ring_keys(c.keys), c.reach) << testing::PrintToString(c.keys);
}

}  // namespace
