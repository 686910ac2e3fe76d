#pragma once

#include <span>
#include <string_view>

struct StateArrays;

// One profession of the catalogue as the source holds it (UTF-8): the head
// is the name padded with "-" to 17 characters, "+" and profile digits
// 1-30; the tail is profile digits 31-84.
struct CatalogueRow {
  int index;
  std::string_view head;
  std::string_view tail;
};

inline constexpr int kLauncherEntries = 300;
inline constexpr int kLastProfessionIndex = 215;

// The 175 professions in index order.
std::span<const CatalogueRow> catalogue_rows();
// What indices 216..300 hold.
CatalogueRow placeholder_row();

// Sets entry[i] (102 CP850 bytes) for every profession and the placeholder
// for 216..300; vacant indices keep what they held.
void build_catalogue(StateArrays& state);
