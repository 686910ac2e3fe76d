#pragma once

// The counsellor's panel as HTML: each page is a function of archive
// reports, so that it can be built and checked without a server. Every text
// that comes from an archive or a file name is escaped here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counsellor/archive_report.h"
#include "counsellor/panel/archive_cache.h"

// Text for an HTML element or a quoted attribute.
std::string html_escape(std::string_view text);

// A name as one segment of a URL path or a query value: every byte but
// letters, digits and "-._~" percent-encoded.
std::string url_encode(std::string_view text);

// Which rows of the index, in what order: the column sorted by (-1: the
// order given), the words looked for and the page, from 1.
struct IndexQuery {
  int column = -1;
  bool descending = false;
  std::string search;
  std::size_t page = 1;
};
inline constexpr int kIndexColumns = 9;

// The whole group as the index shows it: each row's text as the search box
// sees it and the orders of its columns, made once for a listing and shared
// by every request on it.
class IndexTable {
 public:
  explicit IndexTable(std::vector<const ArchiveSummary*> archives);

  struct Selection {
    std::size_t matches = 0;  // rows that hold every word looked for
    std::size_t page = 1;     // the page shown, within 1..pages
    std::size_t pages = 1;
    std::vector<const ArchiveSummary*> rows;  // those of the page, in order
  };
  // Words match as in the search box: each one anywhere in the row's
  // text, accents and case aside. Columns sort as people sort: numbers by
  // value, texts as names; equal rows keep the order given.
  Selection select(const IndexQuery& query, std::size_t rows_per_page) const;

  const std::vector<const ArchiveSummary*>& archives() const { return archives_; }

 private:
  const std::vector<std::uint32_t>& order(int column, bool descending) const;

  friend std::string index_page(const IndexTable&, const IndexQuery&, std::size_t, std::string_view);

  std::vector<const ArchiveSummary*> archives_;
  std::vector<std::string> texts_;  // folded, one a row
  std::string group_;               // the section of the charts
  std::size_t sound_ = 0;           // archives in good order
  mutable std::mutex orders_mutex_;
  mutable std::map<int, std::vector<std::uint32_t>> orders_;  // by column * 2 + descending
};

// The whole group: a table with a row for each archive that the query
// selects, a page of them when there are more than `rows_per_page` in all,
// and above it how many students have each profession among their five best
// and how the study grades are spread. A table of one page is sorted and
// searched by the page's script; a longer one by the server, on the whole set.
std::string index_page(const IndexTable& table, const IndexQuery& query, std::size_t rows_per_page,
                       std::string_view directory);

// One student: the assessment, the chart of the twenty best, the reasons of
// the five best, the full list and the downloads.
std::string student_page(const ArchiveReport& report);

// One profession: the students that have it among their twenty best; with
// `chosen`, why it stands where it stands for that student (`why` holds the
// lines of that explanation).
struct ProfessionView {
  int index = 0;
  std::string name;
};
std::string profession_page(const ProfessionView& profession, const std::vector<const ArchiveSummary*>& archives,
                            const ArchiveSummary* chosen, const std::vector<std::string>& why);

// What any unknown address gets.
std::string not_found_page();
// When the directory itself cannot be read.
std::string error_page(std::string_view message);
