#include "school/archive_index.h"

#include <algorithm>

#include "base/state_record.h"
#include "school/roster.h"

namespace voctest::school {

namespace fs = std::filesystem;

namespace {

// "2", "3" ... as the lab counts: no leading zero, from 2 on.
bool is_count(std::string_view text) {
  if (text.empty() || text.size() > 6 || text.front() == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return text != "1";
}

}  // namespace

std::string lab_archive_name(std::string_view base, std::string_view suffix, int n) {
  std::string name(base);
  if (!suffix.empty()) name += "-" + std::string(suffix);
  if (n > 1) name += "-" + std::to_string(n);
  return name + std::string(base::kArchiveExtension);
}

std::optional<std::string> lab_archive_owner(std::string_view key) {
  std::string_view rest = key;
  const std::size_t dash = rest.rfind('-');
  if (dash != std::string_view::npos && dash > 0 && is_count(rest.substr(dash + 1))) rest = rest.substr(0, dash);
  const std::string automatic = "-" + std::string(kAutomaticArchiveSuffix);
  if (rest.size() > automatic.size() && rest.ends_with(automatic)) {
    rest.remove_suffix(automatic.size());
  } else if (rest.size() == key.size()) {
    return std::nullopt;  // neither a count nor the automatic suffix
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

ArchiveIndex::ArchiveIndex(const Roster& roster, std::vector<fs::path> archives)
    : roster_(&roster), archives_(std::move(archives)) {
  rows_.reserve(archives_.size());
  for (const fs::path& a : archives_) rows_.push_back(find_row(roster, a.filename().string()));
}

std::vector<fs::path> ArchiveIndex::archives_of(const RosterRow& row) const {
  std::vector<fs::path> out;
  for (std::size_t k = 0; k < archives_.size(); ++k) {
    if (rows_[k] == &row) out.push_back(archives_[k]);
  }
  return out;
}

std::vector<const RosterRow*> ArchiveIndex::rows_without_archive() const {
  std::vector<const RosterRow*> with(rows_);
  std::sort(with.begin(), with.end());
  std::vector<const RosterRow*> out;
  for (const RosterRow& row : roster_->rows) {
    if (!std::binary_search(with.begin(), with.end(), &row)) out.push_back(&row);
  }
  return out;
}

}  // namespace voctest::school
