// Every seed of the fuzz corpus and every input that once broke a program
// runs again here, under the sanitizers of the test build; the seeds must
// still lead where they were made to lead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "tests/fuzz/fuzz_harness.h"
#include "tests/fuzz/import_harness.h"
#include "tests/fuzz/page_message_harness.h"
#include "tests/fuzz/roster_harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFuzzDir = VOCTEST_FUZZ_DIR;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::map<std::string, std::function<void(std::string_view)>>& targets() {
  static const std::map<std::string, std::function<void(std::string_view)>> t{
      {"evaluation", [](std::string_view in) { run_evaluation_input(in); }},
      {"questionnaire", [](std::string_view in) { run_questionnaire_input(in); }},
      {"input_text", run_input_text_input},
      {"handover", run_handover_input},
      {"roster", run_roster_input},
      {"import", run_import_input},
      {"page_message", run_page_message_input},
  };
  return t;
}

TEST(FuzzReplay, CorpusAndRegressionsRunClean) {
  int inputs = 0;
  for (const char* set : {"corpus", "regressions"}) {
    for (const auto& [name, run] : targets()) {
      const fs::path dir = kFuzzDir / set / name;
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        run(contents(e.path()));
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 0) << "no corpus under " << kFuzzDir;
}

FuzzRun evaluation_seed(const std::string& name) {
  return run_evaluation_input(contents(kFuzzDir / "corpus" / "evaluation" / name));
}

TEST(FuzzReplay, EvaluationSeedsReachTheResultsAndTheReport) {
  const struct {
    const char* seed;
    bool results;
    bool printed;
  } cases[] = {
      {"capacity-saved-printed-assessed", true, true},
      {"will-all-listed-printed", true, true},
      {"archive-listed-reopened-printed", true, true},
      {"archive-reopened-printer-off", true, false},
      {"no-state-file", false, false},
  };
  for (const auto& c : cases) {
    const FuzzRun run = evaluation_seed(c.seed);
    EXPECT_EQ(run.results_shown, c.results) << c.seed;
    EXPECT_EQ(run.printed > 0, c.printed) << c.seed;
  }
}

TEST(FuzzReplay, QuestionnaireSeedsReachTheEvaluation) {
  for (const char* seed : {"rapid-test", "study-profile-and-information"}) {
    EXPECT_EQ(run_questionnaire_input(contents(kFuzzDir / "corpus" / "questionnaire" / seed)).handed_over_to, "dalvo2")
        << seed;
  }
}

}  // namespace
