#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/state_record.h"

namespace voctest::base {
struct StateArrays;
}

namespace voctest::content {

// One profession of the catalogue as the source holds it (UTF-8): the head
// is the name padded with "-" to 17 characters, "+" and profile digits
// 1-30; the tail is profile digits 31-84.
struct CatalogueRow {
  int index;
  std::string_view head;
  std::string_view tail;
};

inline constexpr int kLauncherEntries = 300;
// An entry: the name (padded with "-"), "+", then the profile digits.
inline constexpr std::size_t kProfessionNameLength = 17;
inline constexpr int kProfileDigits = 84;

// The name part of an entry as the result list shows it: its first 17
// characters, padding included.
inline std::string_view listed_name(std::string_view entry) { return entry.substr(0, kProfessionNameLength); }
// A name for a reader: without the "-" that pads it.
inline std::string_view plain_name(std::string_view name) {
  while (!name.empty() && name.back() == '-') name.remove_suffix(1);
  return name;
}

// The 175 professions in index order.
std::span<const CatalogueRow> catalogue_rows();
// What indices 216..300 hold.
CatalogueRow placeholder_row();

// Sets entry[i] (102 CP850 bytes) for every profession and the placeholder
// for 216..300; vacant indices keep what they held.
void build_catalogue(base::StateArrays& state);

}  // namespace voctest::content
