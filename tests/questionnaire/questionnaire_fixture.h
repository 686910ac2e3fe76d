#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "questionnaire/questionnaire_state.h"
#include "tests/support/headless_console.h"

// A fresh program state on the headless console, with the sound on as the
// start menu leaves it.
class QuestionnaireTest : public HeadlessConsoleTest {
 protected:
  QuestionnaireTest() {
    // A refused key with nothing queued after it ends the script quickly.
    platform.idle_poll_limit = 2000;
    state.sound_base = 100;
  }

  voctest::questionnaire::QuestionnaireState state;
};

inline std::string blanks(size_t n) { return std::string(n, ' '); }
