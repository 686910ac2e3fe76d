#pragma once

// The layout of the state file "pro.dat" and of the archived tests: one
// 126-byte record per index, and the slots of the state arrays.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/slots.h"

namespace voctest::base {

// The state record: 126 bytes, little-endian, no padding.
inline constexpr int kRecordLength = 126;
inline constexpr int kEntryLength = 102;
inline constexpr int kRatingSlots = 190;
// Catalogue indices 1..215: what the questionnaire and the evaluation read
// and write, the professions that are scored.
inline constexpr int kProfessions = 215;
inline constexpr int kAptitudeQuestions = 180;  // answers in slots 1..180
inline constexpr int kSexSlot = 187;            // 1 male, 2 female
inline constexpr int kSchoolLevelSlot = 188;    // 1-3
inline constexpr int kRunStageSlot = 189;
inline constexpr int kStudyGradeSlot = 190;
inline constexpr const char* kStateFileName = "pro.dat";
inline constexpr std::string_view kArchiveExtension = ".krk";
// The length of an archive as the save routine writes it: 215 records.
inline constexpr std::uintmax_t kArchiveLength = std::uintmax_t{kProfessions} * kRecordLength;

// The ratings, slots 1..190.
using RatingSlots = Slots<float, kRatingSlots>;

// The arrays every program holds: ratings 1..190 and, at indices 0..N
// (0 unused), entries of exactly 102 CP850 bytes (zero bytes until set),
// the ranking and the scores, plus the scratch array that only the
// evaluation fills.
struct StateArrays {
  explicit StateArrays(int n);
  int size() const { return static_cast<int>(entry.size()) - 1; }

  RatingSlots rating;
  std::vector<std::string> entry;
  std::vector<float> ranking;
  std::vector<float> score;
  std::vector<float> rule_digit;
};

// Record i of a file, as bytes, from index i of the arrays. `rating_field`
// is the value for the first field (records past 190 repeat record 190's).
std::string encode_record(float rating_field, std::string_view entry, float ranking, float score);

// Record i (1..n) of the arrays as a file holds it; records past 190 repeat
// rating[190] in their first field.
std::string record_of(const StateArrays& arrays, int i);
// Records 1..n of the arrays, one after another: the bytes of a file written whole.
std::string encode_records(const StateArrays& arrays, int n);

struct DecodedRecord {
  float rating;
  std::string entry;
  float ranking;
  float score;
};
// A record cut short reads as if padded with zero bytes.
DecodedRecord decode_record(std::string_view bytes);

// Records 1..count of a file's bytes into indices 1..count of `arrays`
// (ratings up to 190); a record the bytes hold only in part, and those
// after it, keep what the arrays held.
void decode_records(std::string_view bytes, int count, StateArrays& arrays);

// The rating field of record `slot` (1..190) as a file's bytes hold it, the
// stored double itself; 0 when the bytes end before it.
double stored_rating(std::string_view bytes, int slot);

}  // namespace voctest::base
