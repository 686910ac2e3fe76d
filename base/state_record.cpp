#include "base/state_record.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace voctest::base {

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

std::string record_of(const StateArrays& arrays, int i) {
  return encode_record(arrays.rating[std::min(i, kRatingSlots)], arrays.entry[i], arrays.ranking[i], arrays.score[i]);
}

std::string encode_records(const StateArrays& arrays, int n) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * kRecordLength);
  for (int i = 1; i <= n; ++i) out += record_of(arrays, i);
  return out;
}

DecodedRecord decode_record(std::string_view bytes) {
  std::string padded(bytes.substr(0, kRecordLength));
  padded.resize(kRecordLength, '\0');
  return {get_double(padded, 0), padded.substr(kEntryOffset, kEntryLength), get_double(padded, kRankingOffset),
          get_double(padded, kScoreOffset)};
}

void decode_records(std::string_view bytes, int count, StateArrays& arrays) {
  for (int i = 1; i <= count && i <= arrays.size(); ++i) {
    const std::size_t offset = static_cast<std::size_t>(i - 1) * kRecordLength;
    if (offset + kRecordLength > bytes.size()) break;
    DecodedRecord r = decode_record(bytes.substr(offset, kRecordLength));
    if (i <= kRatingSlots) arrays.rating[i] = r.rating;
    arrays.entry[i] = std::move(r.entry);
    arrays.ranking[i] = r.ranking;
    arrays.score[i] = r.score;
  }
}

double stored_rating(std::string_view bytes, int slot) {
  double v = 0;
  const std::size_t at = static_cast<std::size_t>(slot - 1) * kRecordLength;
  if (slot >= 1 && bytes.size() >= at + sizeof v) std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

}  // namespace voctest::base
