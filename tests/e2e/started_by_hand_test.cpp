// The questionnaire and the evaluation started by hand, with no test
// handed over to them: the terminal comes back, one line on standard error
// says why, and the exit status is 1.
#include <gtest/gtest.h>

#include <string>

#include "common/platform/program_location.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

TEST(StartedByHand, WithoutAStateFileSaysWhyAndEndsWithStatusOne) {
  for (const char* program : {"dalvo1", "dalvo2"}) {
    TempDir dir;
    TmuxPane pane(ring_program_path(VOCTEST_BIN_DIR "/tarvelin", program).string() + "; echo \"status=$?\"; sleep 60",
                  dir.path());
    ASSERT_TRUE(pane.wait_for("status=")) << pane.text();
    const std::string text = pane.text();
    EXPECT_NE(text.find(std::string(program) + ": não existe o arquivo pro.dat; o teste começa com tarvelin"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("status=1"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("pro.dat"))) << program;
  }
}

}  // namespace
