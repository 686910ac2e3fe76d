#include "common/state_file.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "common/console.h"
#include "common/errors.h"

namespace {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

void put_double(std::string& out, size_t offset, float value) {
  const double d = value;  // widening is exact
  std::memcpy(out.data() + offset, &d, sizeof d);
}

// Narrowing back; values beyond the float range (only a damaged file holds
// them) become infinities instead of undefined behaviour.
float get_double(std::string_view in, size_t offset) {
  double d;
  std::memcpy(&d, in.data() + offset, sizeof d);
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Why the program ended without a test, until main has said it. The one
// piece of state that outlives the program body: main needs it after the
// terminal is given back.
std::optional<std::string>& reason_without_test() {
  static std::optional<std::string> reason;
  return reason;
}

constexpr size_t kEntryOffset = 8;
constexpr size_t kRankingOffset = 110;
constexpr size_t kScoreOffset = 118;

}  // namespace

StateArrays::StateArrays(int n)
    : entry(static_cast<size_t>(n + 1), std::string(kEntryLength, '\0')),
      ranking(static_cast<size_t>(n + 1), 0.0f),
      score(static_cast<size_t>(n + 1), 0.0f),
      rule_digit(static_cast<size_t>(n + 1), 0.0f) {}

std::string encode_record(float rating_field, std::string_view entry, float ranking, float score) {
  std::string out(kRecordLength, '\0');
  put_double(out, 0, rating_field);
  std::memcpy(out.data() + kEntryOffset, entry.data(), std::min<size_t>(entry.size(), kEntryLength));
  put_double(out, kRankingOffset, ranking);
  put_double(out, kScoreOffset, score);
  return out;
}

DecodedRecord decode_record(std::string_view bytes) {
  std::string padded(bytes.substr(0, kRecordLength));
  padded.resize(kRecordLength, '\0');
  return {get_double(padded, 0), padded.substr(kEntryOffset, kEntryLength), get_double(padded, kRankingOffset),
          get_double(padded, kScoreOffset)};
}

void write_records(Console& console, const StateArrays& state, int n, std::string_view file_name) {
  // No empty file is created first: the file appears at close, whole, or
  // not at all when the write fails.
  console.open_random(1, file_name, kRecordLength);
  float rating_field = 0.0f;
  for (int i = 1; i <= n; ++i) {
    if (i <= kRatingSlots) rating_field = state.rating[static_cast<size_t>(i)];
    const auto k = static_cast<size_t>(i);
    console.write_record(1, i, encode_record(rating_field, state.entry[k], state.ranking[k], state.score[k]));
  }
  console.close_channel(1);
}

void read_records(Console& console, StateArrays& state, int count, std::string_view file_name) {
  console.open_random(1, file_name, kRecordLength);
  for (int i = 1; i <= count && i <= state.size(); ++i) {
    DecodedRecord r = decode_record(console.read_record(1, i));
    const auto k = static_cast<size_t>(i);
    if (i <= kRatingSlots) state.rating[k] = r.rating;
    state.entry[k] = std::move(r.entry);
    state.ranking[k] = r.ranking;
    state.score[k] = r.score;
  }
  console.close_channel(1);
}

void write_state_file(Console& console, const StateArrays& state, int n) {
  write_records(console, state, n, kStateFileName);
}

float read_state_file(Console& console, StateArrays& state) {
  read_records(console, state, kRecordsRead, kStateFileName);
  return state.rating[kStudyGradeSlot];
}

void end_without_test(Console& console) {
  bool there = false;
  try {
    there = console.data_directory().exists(kStateFileName);
  } catch (const ConsoleError&) {
  }
  reason_without_test() =
      there ? "o arquivo pro.dat não traz um teste para este programa" : "não existe o arquivo pro.dat";
  console.end_program();
}

int exit_status_after(int status, std::string_view program) {
  std::optional<std::string>& reason = reason_without_test();
  if (!reason) return status;
  std::fprintf(stderr, "%.*s: %s; o teste começa com tarvelin\n", static_cast<int>(program.size()), program.data(),
               reason->c_str());
  reason.reset();
  return 1;
}
