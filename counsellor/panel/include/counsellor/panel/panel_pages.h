#pragma once

// The counsellor's panel as HTML: each page is a function of archive
// reports, so that it can be built and checked without a server. Every text
// that comes from an archive or a file name is escaped here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counsellor/archive_report.h"
#include "counsellor/letter.h"
#include "counsellor/panel/archive_cache.h"
#include "counsellor/roster.h"

// Text for an HTML element or a quoted attribute. Control characters and
// bytes that are not UTF-8 show as escapes (visible_text), so that a name
// from a file neither vanishes nor breaks the page.
std::string html_escape(std::string_view text);

// A name as one segment of a URL path or a query value: every byte but
// letters, digits and "-._~" percent-encoded.
std::string url_encode(std::string_view text);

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
  IndexTable(std::vector<const ArchiveSummary*> archives, std::shared_ptr<const Roster> roster);

  struct Selection {
    std::size_t matches = 0;  // rows that hold every word looked for
    std::size_t page = 1;     // the page shown, within 1..pages
    std::size_t pages = 1;
    std::vector<const ArchiveSummary*> rows;    // those of the page, in order
    std::vector<const RosterRow*> roster_rows;  // and their rows of the roster (nullptr: none)
  };
  // Words match as in the search box: each one anywhere in the row's
  // text, accents and case aside. Columns sort as people sort: numbers by
  // value, texts as names; equal rows keep the order given.
  Selection select(const IndexQuery& query, std::size_t rows_per_page) const;

  const std::vector<const ArchiveSummary*>& archives() const { return archives_; }
  bool with_roster() const { return roster_ != nullptr; }
  int columns() const { return with_roster() ? kIndexColumnsWithRoster : kIndexColumns; }
  // The classes of the roster that have tests here, as people sort them.
  const std::vector<std::string>& groups() const { return groups_; }

 private:
  const std::vector<std::uint32_t>& order(int column, bool descending) const;
  // The charts of the tests of one class (empty: all), made once.
  const std::string& group_section_of(const std::string& group, std::size_t& sound) const;
  bool in_group(std::size_t row, const std::string& group) const;

  friend std::string index_page(const IndexTable&, const IndexQuery&, std::size_t, std::string_view);

  std::vector<const ArchiveSummary*> archives_;
  std::shared_ptr<const Roster> roster_;
  std::vector<const RosterRow*> rows_;  // each archive's row of the roster, when it has one
  std::vector<std::string> texts_;      // folded, one a row
  std::vector<std::string> groups_;
  struct Charts {
    std::string html;
    std::size_t sound = 0;  // archives in good order
  };
  mutable std::mutex orders_mutex_;
  mutable std::map<int, std::vector<std::uint32_t>> orders_;  // by column * 2 + descending
  mutable std::map<std::string, Charts> charts_;              // by folded class
};

// The whole group: a table with a row for each archive that the query
// selects, a page of them when there are more than `rows_per_page` in all,
// and above it how many students have each profession among their five best
// and how the study grades are spread. A table of one page is sorted and
// searched by the page's script; a longer one by the server, on the whole set.
std::string index_page(const IndexTable& table, const IndexQuery& query, std::size_t rows_per_page,
                       std::string_view directory);

// Every profession of the catalogue: how many of `archives` have it among
// their five and among their twenty best, each linking to its page.
std::string professions_page(const std::vector<const ArchiveSummary*>& archives);

// When an address's name stands for more than one test: links to each.
std::string several_page(const std::string& asked, const std::vector<std::string>& names);

// One student: the assessment, the chart of the twenty best, the reasons of
// the five best, the full list and the downloads.
std::string student_page(const ArchiveReport& report);

// The letter for the student and the family, as a page; it links to its PDF ("carta.pdf" beside it).
std::string letter_page(const Letter& letter);

// One profession: the students that have it among their twenty best; with
// `chosen`, why it stands where it stands for that student (`why` holds the
// lines of that explanation).
struct ProfessionView {
  int index = 0;
  std::string name;
};
// With a roster, each student's full name and class beside the archive's name.
std::string profession_page(const ProfessionView& profession, const std::vector<const ArchiveSummary*>& archives,
                            const ArchiveSummary* chosen, const std::vector<std::string>& why,
                            const Roster* roster = nullptr);

// What any unknown address gets.
std::string not_found_page();
// When the directory itself cannot be read.
std::string error_page(std::string_view message);
