#include "base/state_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace voctest::base;

namespace {

TEST(StoredRating, IsTheDoubleOfTheRecordsFirstField) {
  StateArrays a(kProfessions);
  a.rating[1] = 7;
  a.rating[kSchoolLevelSlot] = 2;
  std::string bytes = encode_records(a, kProfessions);
  ASSERT_EQ(bytes.size(), kArchiveLength);
  EXPECT_EQ(stored_rating(bytes, 1), 7.0);
  EXPECT_EQ(stored_rating(bytes, kSchoolLevelSlot), 2.0);
  EXPECT_EQ(stored_rating(bytes, 2), 0.0);
  // The stored double itself, not the float the programs read.
  const double odd = 2.0000000001;
  std::memcpy(bytes.data() + (kSexSlot - 1) * kRecordLength, &odd, sizeof odd);
  EXPECT_EQ(stored_rating(bytes, kSexSlot), odd);
  // Bytes that end before the field read as 0.
  EXPECT_EQ(stored_rating(bytes.substr(0, kRecordLength + 4), 2), 0.0);
  EXPECT_EQ(stored_rating(bytes.substr(0, kRecordLength + 8), 2), 0.0);
  EXPECT_EQ(stored_rating(std::string(), 1), 0.0);
}

}  // namespace
