#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/console.h"
#include "base/errors.h"
#include "common/platform/headless.h"
#include "common/screen.h"
#include "questionnaire/questionnaire_state.h"
#include "tests/support/ring.h"

// One headless console on an empty data directory and a fresh program state,
// with the sound on as the start menu leaves it.
class QuestionnaireTest : public ::testing::Test {
 protected:
  QuestionnaireTest() {
    // A refused key with nothing queued after it ends the script quickly.
    platform.idle_poll_limit = 2000;
    state.sound_base = 100;
  }

  int fg(int row, int col) const { return attr_fg(console.screen().at(row, col).attr); }
  int bg(int row, int col) const { return attr_bg(console.screen().at(row, col).attr); }
  std::string text(int row, int col, int length) const { return screen_text(console, row, col, length); }
  std::string row(int r) const { return screen_row(console, r); }

  HeadlessPlatform platform;
  TempDir dir;
  Console console{platform, dir.path()};
  QuestionnaireState state;
};

inline std::string blanks(size_t n) { return std::string(n, ' '); }
