#include "scoring/exclusions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/catalogue.h"
#include "content/exclusion_table.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

std::string_view name_part(const std::string& entry) {
  return std::string_view(entry).substr(0, std::min(kProfessionNameLength, entry.size()));
}

bool fires(const AnswerFilter& f, const Ratings& ratings) {
  return ratings[f.slot] < kFiringBelow || (f.other_slot != 0 && ratings[f.other_slot] < kFiringBelow);
}

bool lists(const AnswerFilter& f, int index) {
  for (const IndexRange& r : f.ranges) {
    if (r.first == 0) break;
    if (index >= r.first && index <= r.last) return true;
  }
  return false;
}

bool vacant(std::span<const std::string> entries, int index) {
  return static_cast<int>(entries.size()) > kVacantIndex &&
         name_part(entries[index]) == name_part(entries[kVacantIndex]);
}

}  // namespace

void apply_exclusions(std::span<const std::string> entries, const Ratings& ratings, float study_grade,
                      std::span<float> scores) {
  const int last = std::min({kProfessions, static_cast<int>(entries.size()) - 1, static_cast<int>(scores.size()) - 1});
  auto clear = [&](int first, int to) {
    for (int i = std::max(first, 1); i <= std::min(to, last); ++i) scores[i] = 0;
  };

  for (const AnswerFilter& f : kAnswerFilters) {
    if (!fires(f, ratings)) continue;
    for (const IndexRange& r : f.ranges) {
      if (r.first == 0) break;
      clear(r.first, r.last);
    }
  }

  if (last >= kVacantIndex) {
    for (int i = 1; i <= last; ++i) {
      if (vacant(entries, i)) scores[i] = 0;
    }
  }

  if (study_grade > kHighStudyGrade) clear(kHighGradeFirst, kHighGradeLast);
}

TestFilters::TestFilters(const Ratings& ratings, float study_grade) : study_grade_(study_grade) {
  for (std::size_t n = 0; n < kAnswerFilters.size(); ++n) {
    const AnswerFilter& f = kAnswerFilters[n];
    if (!fires(f, ratings)) continue;
    Exclusion e{Exclusion::Kind::answer_filter, static_cast<int>(n + 1), {}};
    for (const int slot : {int{f.slot}, int{f.other_slot}}) {
      if (slot != 0 && ratings[slot] < kFiringBelow) e.answers.emplace_back(slot, ratings[slot]);
    }
    fired_.push_back(std::move(e));
  }
}

std::vector<Exclusion> TestFilters::of(int index, std::span<const std::string> entries) const {
  std::vector<Exclusion> found;
  for (const Exclusion& e : fired_) {
    if (lists(kAnswerFilters[e.filter - 1], index)) found.push_back(e);
  }
  if (index >= 1 && index < static_cast<int>(entries.size()) && static_cast<int>(entries.size()) > kVacantIndex &&
      vacant(entries, index))
    found.push_back({Exclusion::Kind::vacant, 0, {}});
  if (study_grade_ > kHighStudyGrade && index >= kHighGradeFirst && index <= kHighGradeLast)
    found.push_back({Exclusion::Kind::high_study_grade, 0, {}});
  return found;
}

std::vector<Exclusion> exclusions_of(int index, std::span<const std::string> entries, const Ratings& ratings,
                                     float study_grade) {
  return TestFilters(ratings, study_grade).of(index, entries);
}

bool excluded(int index, std::span<const std::string> entries, const Ratings& ratings, float study_grade) {
  for (const AnswerFilter& f : kAnswerFilters) {
    if (fires(f, ratings) && lists(f, index)) return true;
  }
  if (index >= 1 && index < static_cast<int>(entries.size()) && static_cast<int>(entries.size()) > kVacantIndex &&
      vacant(entries, index))
    return true;
  return study_grade > kHighStudyGrade && index >= kHighGradeFirst && index <= kHighGradeLast;
}

}  // namespace voctest::scoring
