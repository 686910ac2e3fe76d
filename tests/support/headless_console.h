#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/platform/headless.h"
#include "common/screen.h"
#include "tests/support/ring.h"

// A console on the headless platform, on a fresh and empty data directory,
// with the screen read back as the tests check it: UTF-8 text and colours.
class HeadlessConsoleTest : public ::testing::Test {
 protected:
  TempDir dir;
  voctest::common::HeadlessPlatform platform;
  voctest::common::Console console{platform, dir.path()};

  // Row r (1..25), or columns c..c + n - 1 of it.
  std::string row(int r) const { return screen_row(console, r); }
  std::string text(int r, int c, int n) const { return screen_text(console, r, c, n); }
  voctest::common::Cell cell(int r, int c) const { return console.screen().at(r, c); }
  std::uint8_t attr(int r, int c) const { return cell(r, c).attr; }
  int fg(int r, int c) const { return voctest::common::attr_fg(attr(r, c)); }
  int bg(int r, int c) const { return voctest::common::attr_bg(attr(r, c)); }

  // Queues the keys in order, each as soon as the one before it is taken.
  void keys(std::initializer_list<std::string_view> ks) {
    for (std::string_view k : ks) platform.press(std::string(k));
  }
  void keys(std::span<const std::string> ks) {
    for (const std::string& k : ks) platform.press(k);
  }
};
