/*
 * Fills the state's entries with the catalogue texts, then pads the indices after kProfessions
 * with one shared placeholder, as far as the arrays reach.
 */
#include "content/catalogue.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/cp850.h"
#include "base/state_record.h"

namespace voctest::content {

using namespace base;

namespace {

struct Entry {
  int index;
  std::string text;  // CP850
};

// Built on the first call and kept, so later calls skip the conversion.
const std::vector<Entry>& profession_entries() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> built;
    for (const CatalogueRow& row : catalogue_rows()) {
      // Only the head is converted; the tail is appended byte for byte.
      std::string text = cp850(row.head);
      text += row.tail;
      built.push_back({row.index, std::move(text)});
    }
    return built;
  }();
  return entries;
}

}  // namespace

void build_catalogue(StateArrays& state) {
  // Arrays smaller than the launcher's get the indices they have.
  const int last = std::min(state.size(), kLauncherEntries);
  for (const Entry& e : profession_entries()) {
    if (e.index <= last) state.entry[e.index] = e.text;
  }
  const CatalogueRow placeholder = placeholder_row();
  const std::string text = std::string(placeholder.head) + std::string(placeholder.tail);
  // Runs after the rows, so the placeholder wins at these indices; nothing is padded when last is
  // kProfessions or less.
  for (int i = kProfessions + 1; i <= last; ++i) {
    state.entry[i] = text;
  }
}

}  // namespace voctest::content
