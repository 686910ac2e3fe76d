#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/state_record.h"

// The length of an archive as the save routine writes it: 215 records.
inline constexpr std::uintmax_t kArchiveLength = std::uintmax_t{kProfessions} * kRecordLength;

// What makes a file unfit to be reopened as an archived test.
struct ArchiveDamage {
  int record = 0;      // the first record at fault (1..215), 0 for the file as a whole
  std::string reason;  // for a person, in Portuguese (UTF-8)
};

// The highest score a profession can reach: every rule at full points.
float max_possible_score();

// Whether a test read from an archive of `file_length` bytes (records 1..215
// in `test`) is one that the programs could have written: entries are CP850
// text or blank, answers whole numbers 0-9, sex 1-2, school level 1-3, run
// stage 1-3, study grade 0-9, scores whole from 0 to max_possible_score(),
// the ranking whole from 0 to 215. Nothing when it is sound.
std::optional<ArchiveDamage> find_archive_damage(const StateArrays& test, std::uintmax_t file_length);
