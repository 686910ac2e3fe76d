#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/cp850.h"
#include "base/errors.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "common/state_file.h"
#include "evaluation/evaluation_state.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

// A catalogue entry whose name tells its index ("Prof-007") and whose
// profile holds `digit` everywhere.
inline std::string profession_entry(int index, char digit = '3') {
  char name[18];
  std::snprintf(name, sizeof name, "Prof-%03d", index);
  std::string entry = name;
  entry.resize(17, '-');
  return entry + "+" + std::string(84, digit);
}

// A test as the questionnaire hands it over: every index but the vacant
// 110 holds a profession, every answer is `answer` (no exclusion filter
// fires at 4 or more), school level 1, a male student.
inline voctest::base::StateArrays answered_test(float run_stage, float study_grade, float answer = 5) {
  voctest::base::StateArrays a(voctest::base::kProfessions);
  for (int i = 1; i <= voctest::base::kProfessions; ++i) {
    if (i != 110) a.entry[static_cast<size_t>(i)] = profession_entry(i);
  }
  for (int q = 1; q <= 180; ++q) a.rating[q] = answer;
  a.rating[187] = 1;
  a.rating[188] = 1;
  a.rating[voctest::base::kRunStageSlot] = run_stage;
  a.rating[voctest::base::kStudyGradeSlot] = study_grade;
  return a;
}

// The bytes of a file in the state-file layout, built without the console.
inline std::string record_bytes(const voctest::base::StateArrays& a, int records) {
  std::string bytes;
  float rating_field = 0;
  for (int i = 1; i <= records; ++i) {
    if (i <= voctest::base::kRatingSlots) rating_field = a.rating[i];
    bytes += voctest::base::encode_record(rating_field, a.entry[i], a.ranking[i], a.score[i]);
  }
  return bytes;
}

inline void write_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir.file(name), std::ios::binary) << bytes;
}

inline std::string read_file(const TempDir& dir, const std::string& name) { return read_bytes(dir.file(name)); }

inline bool file_exists(const TempDir& dir, const std::string& name) { return std::filesystem::exists(dir.file(name)); }

// The records of a file in the state-file layout, decoded.
inline voctest::base::StateArrays read_back(const TempDir& dir, const std::string& name) {
  const std::string bytes = read_file(dir, name);
  voctest::base::StateArrays a(voctest::base::kProfessions);
  for (int i = 1;
       i <= voctest::base::kProfessions && static_cast<size_t>(i) * voctest::base::kRecordLength <= bytes.size(); ++i) {
    voctest::base::DecodedRecord r = voctest::base::decode_record(std::string_view(bytes).substr(
        static_cast<size_t>(i - 1) * voctest::base::kRecordLength, voctest::base::kRecordLength));
    if (i <= voctest::base::kRatingSlots) a.rating[i] = r.rating;
    a.entry[i] = r.entry;
    a.ranking[i] = r.ranking;
    a.score[i] = r.score;
  }
  return a;
}

// The whole screen as UTF-8 rows joined by newlines.
inline std::string screen_dump(const voctest::common::Console& console) {
  std::string out;
  for (int r = 1; r <= voctest::common::kRows; ++r) out += screen_row(console, r) + "\n";
  return out;
}

inline bool screen_shows(const voctest::common::Console& console, const std::string& utf8) {
  return screen_dump(console).find(utf8) != std::string::npos;
}

// The row of the screen that begins with the text, 0 when none does.
inline int row_starting_with(const voctest::common::Console& console, const std::string& utf8) {
  for (int r = voctest::common::kRows; r >= 1; --r) {
    if (screen_row(console, r).rfind(utf8, 0) == 0) return r;
  }
  return 0;
}

// The row of the result list that shows place k, 0 when none does.
inline int row_of_place(const voctest::common::Console& console, int k) {
  char head[16];
  std::snprintf(head, sizeof head, "%3d \xE2\x94\x82Ind=", k);
  return row_starting_with(console, std::string(" \xE2\x94\x82") + head);
}

inline int count_tones(const voctest::common::HeadlessPlatform& p, int frequency) {
  int n = 0;
  for (const auto& t : p.tones) n += t.frequency == frequency;
  return n;
}

class EvaluationTest : public HeadlessConsoleTest {
 protected:
  voctest::evaluation::EvaluationState state;

  void SetUp() override { platform.idle_poll_limit = 2000; }

  // Professions 1..count (110 skipped) get falling positive scores.
  void give_scores(int count, float top = 20000) {
    state.arrays = answered_test(3, 5, 9);
    int placed = 0;
    for (int i = 1; placed < count; ++i) {
      if (i == 110) continue;
      state.arrays.score[static_cast<size_t>(i)] = top - static_cast<float>(placed) * 10;
      ++placed;
    }
    state.study_grade = 5;
    state.mode_text = "-Cap-";
  }
};
