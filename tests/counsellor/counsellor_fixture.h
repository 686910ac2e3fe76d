#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/state_file.h"
#include "content/catalogue.h"
#include "reports/archive_report.h"
#include "scoring/exclusions.h"
#include "scoring/scoring.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/command_output.h"

// A test as dalvo2 archives it: the launcher's catalogue, answers
// 4 + (q * 7 + 3) % 6 (so no exclusion filter fires) unless `low` sets
// some, and the scores of a run in the given mode.
struct ArchivedTest {
  float sex = 2;
  float school_level = 2;
  float study_grade = 6;
  bool will = false;                            // scored in Will mode
  bool filtered = false;                        // saved after the results screen, as S or a reopening saves it
  std::vector<std::pair<int, float>> low = {};  // answers set apart

  voctest::base::StateArrays arrays() const {
    voctest::base::StateArrays a(voctest::base::kProfessions);
    voctest::base::StateArrays launcher(voctest::content::kLauncherEntries);
    voctest::content::build_catalogue(launcher);
    for (int i = 1; i <= voctest::base::kProfessions; ++i)
      a.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];
    for (int q = 1; q <= 180; ++q) a.rating[q] = static_cast<float>(4 + (q * 7 + 3) % 6);
    for (const auto& [q, answer] : low) a.rating[q] = answer;
    a.rating[voctest::base::kSexSlot] = sex;
    a.rating[voctest::base::kSchoolLevelSlot] = school_level;
    a.rating[voctest::base::kRunStageSlot] = 3;
    a.rating[voctest::base::kStudyGradeSlot] = study_grade;
    const voctest::scoring::ScoringGates gates{will ? voctest::scoring::kWillStudyGrade : study_grade,
                                               voctest::scoring::sex_letter_of(sex), school_level};
    auto scores = voctest::scoring::score_test(a.entry, a.rating, gates);
    if (filtered) voctest::scoring::apply_exclusions(a.entry, a.rating, study_grade, scores);
    std::copy(scores.begin(), scores.end(), a.score.begin());
    return a;
  }

  void write(const TempDir& dir, const std::string& file) const {
    write_file(dir, file, record_bytes(arrays(), voctest::base::kProfessions));
  }
};

// The text of a PDF as poppler's pdftotext reads it, pages apart by form feeds.
inline std::string pdf_text(const TempDir& dir, const std::string& pdf) {
  const std::string file = dir.file("relatorio.pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  int status = 0;
  std::string text = command_output("pdftotext -layout '" + file + "' -", &status);
  EXPECT_EQ(status, 0);
  return text;
}
