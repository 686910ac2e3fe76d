#pragma once

// The panel's index as data: each test's row (with its row of the roster),
// the texts of its cells as the page shows them, the words the search box
// finds, the orders of its columns and its pages, made once for a listing
// and shared by every request on it. No HTML is made here.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "panel/archive_cache.h"
#include "school/roster.h"

namespace voctest::panel {

// Which rows of the index, in what order: the column sorted by (-1: the
// order given), the words looked for, the page, from 1, and the class
// (turma) of the roster (empty: every test).
struct IndexQuery {
  int column = -1;
  bool descending = false;
  std::string search;
  std::size_t page = 1;
  std::string group;
};
// Without a roster; with one, the full name and the class follow the
// archive's name.
inline constexpr int kIndexColumns = 9;
inline constexpr int kIndexColumnsWithRoster = kIndexColumns + 2;

// The whole group as the index shows it: each row's text as the search box
// sees it and the orders of its columns, made once for a listing and shared
// by every request on it.
class IndexTable {
 public:
  explicit IndexTable(std::vector<const ArchiveSummary*> archives);
  // With the roster's full names, classes and dates (a roster without rows
  // is none). The table keeps `roster` alive.
  IndexTable(std::vector<const ArchiveSummary*> archives, std::shared_ptr<const school::Roster> roster);

  struct Selection {
    std::size_t matches = 0;  // rows that hold every word looked for
    std::size_t page = 1;     // the page shown, within 1..pages
    std::size_t pages = 1;
    std::vector<const ArchiveSummary*> rows;            // those of the page, in order
    std::vector<const school::RosterRow*> roster_rows;  // and their rows of the roster (nullptr: none)
  };
  // Words match as in the search box: each one anywhere in the row's
  // text, accents and case aside. Columns sort as people sort: numbers by
  // value, texts as names; equal rows keep the order given.
  Selection select(const IndexQuery& query, std::size_t rows_per_page) const;

  const std::vector<const ArchiveSummary*>& archives() const { return archives_; }
  // Whether row `row` (of archives()) is of `group` (empty: of any).
  bool in_group(std::size_t row, const std::string& group) const;
  bool with_roster() const { return roster_ != nullptr; }
  int columns() const { return with_roster() ? kIndexColumnsWithRoster : kIndexColumns; }
  // The classes of the roster that have tests here, as people sort them.
  const std::vector<std::string>& groups() const { return groups_; }

  // What a page shows of one class's tests (empty: of all), made by `make`
  // from them once and kept with the table; `sound` counts the archives in
  // good order among them.
  struct Charts {
    std::string html;
    std::size_t sound = 0;
  };
  using MakeCharts = std::function<Charts(const std::vector<const ArchiveSummary*>& members, const std::string& group)>;
  const Charts& charts_of(const std::string& group, const MakeCharts& make) const;

 private:
  const std::vector<std::uint32_t>& order(int column, bool descending) const;

  std::vector<const ArchiveSummary*> archives_;
  std::shared_ptr<const school::Roster> roster_;
  std::vector<const school::RosterRow*> rows_;  // each archive's row of the roster, when it has one
  std::vector<std::string> texts_;              // folded, one a row
  std::vector<std::string> groups_;
  mutable std::mutex orders_mutex_;
  mutable std::map<int, std::vector<std::uint32_t>> orders_;  // by column * 2 + descending
  mutable std::map<std::string, Charts> charts_;              // by folded class
};

// The texts of the index's cells that the pages show too.
std::string sex_text(int sex);
// The name as the catalogue pads it ("Eng.Civil--------") without its padding.
std::string display_name(std::string_view name);
// A profession as the panel names it: its plain name with the program's
// label beside it, for a counsellor who compares with the screen.
std::string profession_text(int index, std::string_view label);
// A number as the page's script reads it back from an attribute.
std::string number_attr(double value);
// The test's date: the roster's when it gives one (as a copy of the file
// changes its time), and as the page writes it.
std::time_t shown_date(const ArchiveSummary& a, const school::RosterRow* row);
std::string shown_date_text(const ArchiveSummary& a, const school::RosterRow* row);
// The words of the state column: of the file, not of the student.
inline constexpr const char* kSound = "íntegro";
inline constexpr const char* kDamaged = "danificado";

}  // namespace voctest::panel
