#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class Console;

// The state record: 126 bytes, little-endian, no padding.
inline constexpr int kRecordLength = 126;
inline constexpr int kEntryLength = 102;
inline constexpr int kRatingSlots = 190;
inline constexpr int kRecordsRead = 215;  // what the questionnaire and the evaluation hold
inline constexpr int kSexSlot = 187;          // 1 male, 2 female
inline constexpr int kSchoolLevelSlot = 188;  // 1-3
inline constexpr int kRunStageSlot = 189;
inline constexpr int kStudyGradeSlot = 190;
inline constexpr const char* kStateFileName = "pro.dat";

// The arrays every program holds, indices 0..N (0 unused): ratings 0..190,
// entries of exactly 102 CP850 bytes (zero bytes until set), the ranking
// and the scores, plus the scratch array that only the evaluation fills.
struct StateArrays {
  explicit StateArrays(int n);
  int size() const { return static_cast<int>(entry.size()) - 1; }

  std::array<float, kRatingSlots + 1> rating{};
  std::vector<std::string> entry;
  std::vector<float> ranking;
  std::vector<float> score;
  std::vector<float> rule_digit;
};

// Record i of a file, as bytes, from index i of the arrays. `rating_field`
// is the value for the first field (records past 190 repeat record 190's).
std::string encode_record(float rating_field, std::string_view entry, float ranking, float score);

struct DecodedRecord {
  float rating;
  std::string entry;
  float ranking;
  float score;
};
DecodedRecord decode_record(std::string_view bytes);

// Stores indices 1..n as records 1..n of the named file, written as a
// random-access file on channel 1. The file changes at close, all at once;
// a missing one is created then, with its records.
void write_records(Console& console, const StateArrays& state, int n, std::string_view file_name);

// Loads records 1..count of the named file into indices 1..count (ratings
// up to 190); records beyond the end of the file read as zeros, and so does
// a missing file, which stays missing.
void read_records(Console& console, StateArrays& state, int count, std::string_view file_name);

// The state file "pro.dat" itself.
void write_state_file(Console& console, const StateArrays& state, int n);
// Loads records 1..215 and returns the working study grade (rating[190]).
float read_state_file(Console& console, StateArrays& state);

// For a program of the ring that finds no test handed over to it in the
// state file (missing, damaged, or of another run stage): ends the program
// at once, leaving the screen as it is, and keeps why for `main`.
[[noreturn]] void end_without_test(Console& console);

// What `main` returns once the terminal is restored: 1, after one line on
// standard error that says why, when the program ended without a test
// (it was started by hand instead of by tarvelin); else `status`.
int exit_status_after(int status, std::string_view program);
