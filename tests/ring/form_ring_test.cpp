/*
 * Checks that two routes to a saved test agree byte for byte. The answers from form_answers go
 * straight to form_archive, and are also turned into key presses that drive the ring on a headless
 * console until it saves ana.krk. Both routes start from the same FormAnswers, one set per
 * analysis letter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state_record.h"
#include "form/form_answers.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::form;

namespace {

// Answers given in the accessible form, in each analysis.
FormAnswers form_answers(char analysis) {
  FormAnswers a;
  a.information_read = true;
  for (std::size_t i = 0; i < a.study.size(); ++i) a.study[i] = i % 3 == 0 ? 'N' : 'S';
  a.sex = analysis == 'R' ? 'M' : 'F';
  a.analysis = analysis;
  static constexpr char kRapid[] = {'S', 'N', '5'};
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    char& key = a.aptitude[static_cast<std::size_t>(q - 1)];
    if (q == kSchoolLevelQuestion) {
      // The remainder 0 to 2 gives a key from '1' to '3'; this question takes no other digit.
      key = static_cast<char>('1' + q % 3);
    } else {
      // The q / 11 term shifts the cycle of ten: question 1 gives '7', but question 11 gives (77 +
      // 1) % 10 = '8'.
      key = analysis == 'R' ? kRapid[q % 3] : static_cast<char>('0' + (q * 7 + q / 11) % 10);
    }
  }
  return a;
}

class FormRing : public HeadlessConsoleTest, public ::testing::WithParamInterface<char> {
 protected:
  void SetUp() override { platform.idle_poll_limit = 20000; }
};

// The same answers typed into the ring, saved at once after the Capacity run,
// give the archive the form makes.
TEST_P(FormRing, TheFormsArchiveIsTheOneTheRingSavesForTheSameAnswers) {
  const FormAnswers answers = form_answers(GetParam());
  const AnswerKeys keys = answer_keys(answers);
  press_new_test(platform, keys);
  press_capacity_saved_as_ana(platform);
  const RingRun run = run_ring(console, "tarvelin");
  // Fatal checks, because a run that used up its keys or went through other programs would make
  // the comparison below meaningless.
  ASSERT_FALSE(run.script_exhausted);
  ASSERT_EQ(run.programs, (std::vector<std::string>{"tarvelin", "dalvo1", "dalvo2"}));

  const std::optional<std::string> archive = form_archive(answers);
  ASSERT_TRUE(archive);
  // Comparing inside EXPECT_TRUE keeps a failure to the short message instead of a dump of two
  // binary strings.
  EXPECT_TRUE(read_bytes(dir.file("ana.krk")) == *archive) << "the form's archive differs from the ring's";
}

INSTANTIATE_TEST_SUITE_P(Analyses, FormRing, ::testing::Values('D', 'R'), [](const ::testing::TestParamInfo<char>& p) {
  return std::string(p.param == 'R' ? "rapid" : "detailed");
});

}  // namespace
