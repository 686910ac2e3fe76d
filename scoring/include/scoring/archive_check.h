#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/state_record.h"

namespace voctest::scoring {

// What makes a file unfit to be reopened as an archived test.
struct ArchiveDamage {
  int record = 0;      // the first record at fault (1..215), 0 for the file as a whole
  std::string reason;  // for a person, in Portuguese (UTF-8)
};

// The highest score a profession can reach: every rule at full points.
float max_possible_score();

// Where a test was read from. The same values are plausible in both but
// two: a state file at run stage 1 comes straight from the launcher, before
// the questionnaire has asked for the sex and the school level, which are
// then still 0. An archive always holds an answered test.
enum class TestFile { state_file, archive };

// Whether records 1..215 of a test (in `test`) are what the programs could
// have written into `file`: entries are CP850 text or blank, answers whole
// numbers 0-9, slots 181-186 finite, sex 1-2 and school level 1-3 (either
// may be 0 at run stage 1 of the state file), run stage 1-3, study grade
// 0-9, scores whole from 0 to max_possible_score(), the ranking whole from
// 0 to 215. Nothing when it is sound. The readers of both files refuse a
// test before anything is built on it, so that what the programs write
// they read back.
std::optional<ArchiveDamage> find_test_damage(const base::StateArrays& test, TestFile file);

// The same for an archive of `file_length` bytes, which the save routine
// always writes whole: 215 records at least.
std::optional<ArchiveDamage> find_archive_damage(const base::StateArrays& test, std::uintmax_t file_length);

}  // namespace voctest::scoring
