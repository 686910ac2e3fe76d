#include "panel/index_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "reports/archive_report.h"
#include "reports/visible_text.h"
#include "school/dates.h"
#include "school/text_match.h"

namespace voctest::panel {

using namespace school;
using namespace reports;
using namespace base;

std::string number_attr(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string display_name(std::string_view name) {
  const auto last = name.find_last_not_of("- ");
  return std::string(name.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

std::string profession_text(int index, std::string_view label) {
  return profession_name_and_label(index, display_name(label));
}

std::string sex_text(int sex) {
  if (sex == 1) return "Masculino";
  if (sex == 2) return "Feminino";
  return "?";
}

std::time_t shown_date(const ArchiveSummary& a, const RosterRow* row) {
  return row && row->date() ? *row->date() : a.modified;
}

std::string shown_date_text(const ArchiveSummary& a, const RosterRow* row) {
  return day_first_date_text(shown_date(a, row), !(row && row->date()) || row->date_has_time());
}

namespace {

// A column of the page as a column of the table without the roster: -1 the
// full name, -2 the class.
int base_column(int column, bool roster) {
  if (!roster || column == 0) return column;
  return column <= 2 ? -column : column - 2;
}

// The texts of an index row's cells, as the page shows them, without the
// roster's columns.
std::array<std::string, kIndexColumns> row_texts(const ArchiveSummary& a, const RosterRow* row) {
  std::array<std::string, kIndexColumns> t;
  t[0] = visible_text(a.name);
  t[1] = shown_date_text(a, row);
  if (a.damage) {
    t[8] = std::string(kDamaged) + ": " + visible_text(*a.damage);
    return t;
  }
  t[2] = sex_text(a.sex);
  t[3] = std::to_string(a.school_level);
  t[4] = std::to_string(a.study_grade);
  t[5] = mode_text(a.mode);
  if (a.best.empty()) {
    t[6] = "(nenhuma)";
  } else {
    t[6] = profession_text(a.best.front().index, *a.best.front().name);
    t[7] = percent_text(a.best.front().percent);
  }
  t[8] = kSound;
  return t;
}

// The text of a cell of the page's column `column`.
std::string column_text(const ArchiveSummary& a, const RosterRow* row, int column, bool roster) {
  const int base = base_column(column, roster);
  if (base == -1) return row ? visible_text(row->name()) : std::string();
  if (base == -2) return row ? visible_text(row->group()) : std::string();
  return row_texts(a, row)[static_cast<std::size_t>(base)];
}

bool numeric_column(int column) { return column == 1 || column == 3 || column == 4 || column == 7; }

// A numeric cell's value as the script reads it back from the page.
double sort_value(const ArchiveSummary& a, const RosterRow* row, int column) {
  if (column == 1) return static_cast<double>(shown_date(a, row));
  if (a.damage) return -1;
  double value = -1;
  if (column == 3) value = a.school_level;
  if (column == 4) value = a.study_grade;
  if (column == 7 && !a.best.empty()) value = a.best.front().percent;
  return std::strtod(number_attr(value).c_str(), nullptr);
}

std::vector<std::string> words_of(std::string_view search) {
  std::vector<std::string> words;
  const std::string folded = fold_for_matching(search);
  for (std::size_t at = folded.find_first_not_of(kBlanks); at != std::string::npos;
       at = folded.find_first_not_of(kBlanks, at)) {
    const auto end = std::min(folded.size(), folded.find_first_of(kBlanks, at));
    words.push_back(folded.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

IndexTable::IndexTable(std::vector<const ArchiveSummary*> archives) : IndexTable(std::move(archives), nullptr) {}

IndexTable::IndexTable(std::vector<const ArchiveSummary*> archives, std::shared_ptr<const Roster> roster)
    : archives_(std::move(archives)), roster_(roster && !roster->rows.empty() ? std::move(roster) : nullptr) {
  rows_.reserve(archives_.size());
  texts_.reserve(archives_.size());
  std::map<std::string, std::string> groups;  // by folded class, as first written
  for (const ArchiveSummary* a : archives_) {
    const RosterRow* row = roster_ ? find_row(*roster_, a->file_name) : nullptr;
    rows_.push_back(row);
    std::string text;
    for (int column = 0; column < columns(); ++column) text += column_text(*a, row, column, with_roster());
    texts_.push_back(fold_for_matching(text));
    if (row && !trimmed(row->group()).empty()) groups.emplace(class_key(row->group()), trimmed(row->group()));
  }
  for (auto& [key, group] : groups) groups_.push_back(std::move(group));
  std::stable_sort(groups_.begin(), groups_.end(), natural_less);
}

bool IndexTable::in_group(std::size_t row, const std::string& group) const {
  return group.empty() || (rows_[row] && group_matches(rows_[row]->group(), group));
}

const IndexTable::Charts& IndexTable::charts_of(const std::string& group, const MakeCharts& make) const {
  const std::string key = class_key(group);
  std::lock_guard lock(orders_mutex_);
  auto found = charts_.find(key);
  if (found == charts_.end()) {
    std::vector<const ArchiveSummary*> members;
    for (std::size_t k = 0; k < archives_.size(); ++k) {
      if (in_group(k, group)) members.push_back(archives_[k]);
    }
    found = charts_.emplace(key, make(members, group)).first;
  }
  return found->second;
}

const std::vector<std::uint32_t>& IndexTable::order(int column, bool descending) const {
  std::lock_guard lock(orders_mutex_);
  std::vector<std::uint32_t>& rows = orders_[column * 2 + (descending ? 1 : 0)];
  if (rows.size() == archives_.size()) return rows;
  rows.resize(archives_.size());
  std::iota(rows.begin(), rows.end(), 0u);
  // Equal rows keep the order given, whichever the direction, as the
  // script's stable sort keeps them.
  const int base = base_column(column, with_roster());
  if (base >= 0 && numeric_column(base)) {
    std::vector<double> keys;
    keys.reserve(archives_.size());
    for (std::size_t k = 0; k < archives_.size(); ++k) keys.push_back(sort_value(*archives_[k], rows_[k], base));
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
      return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
  } else {
    std::vector<std::string> keys;
    keys.reserve(archives_.size());
    for (std::size_t k = 0; k < archives_.size(); ++k) {
      keys.push_back(fold_for_matching(column_text(*archives_[k], rows_[k], column, with_roster())));
    }
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
      return descending ? compare_natural(keys[b], keys[a]) < 0 : compare_natural(keys[a], keys[b]) < 0;
    });
  }
  return rows;
}

IndexTable::Selection IndexTable::select(const IndexQuery& query, std::size_t rows_per_page) const {
  rows_per_page = std::max<std::size_t>(rows_per_page, 1);
  const std::vector<std::string> words = words_of(query.search);
  const bool sorted = query.column >= 0 && query.column < columns();
  const std::vector<std::uint32_t>* sorted_rows = sorted ? &order(query.column, query.descending) : nullptr;

  std::vector<std::uint32_t> found;
  for (std::size_t k = 0; k < archives_.size(); ++k) {
    const std::uint32_t row = sorted_rows ? (*sorted_rows)[k] : static_cast<std::uint32_t>(k);
    if (!in_group(row, query.group)) continue;
    const bool match = std::all_of(words.begin(), words.end(),
                                   [&](const std::string& w) { return texts_[row].find(w) != std::string::npos; });
    if (match) found.push_back(row);
  }
  Selection s;
  s.matches = found.size();
  s.pages = std::max<std::size_t>(1, (s.matches + rows_per_page - 1) / rows_per_page);
  s.page = std::clamp<std::size_t>(query.page, 1, s.pages);
  const std::size_t first = (s.page - 1) * rows_per_page;
  for (std::size_t k = first; k < found.size() && k < first + rows_per_page; ++k) {
    s.rows.push_back(archives_[found[k]]);
    s.roster_rows.push_back(rows_[found[k]]);
  }
  return s;
}

}  // namespace voctest::panel
