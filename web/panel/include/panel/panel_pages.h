#pragma once

// The counsellor's panel as HTML: each page is a function of archive
// reports, so that it can be built and checked without a server. Every text
// that comes from an archive or a file name is escaped here. Each page's
// links lead from `root`, the address its server serves the panel under
// ("" at its own server's root, "/painel" inside the lab's).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/archive_cache.h"
#include "panel/index_table.h"
#include "reports/archive_report.h"
#include "reports/history.h"
#include "reports/letter.h"
#include "school/roster.h"

namespace voctest::panel {

// A name as one segment of a URL path or a query value: every byte but
// letters, digits and "-._~" percent-encoded.
std::string url_encode(std::string_view text);

// The whole group: a table with a row for each archive that the query
// selects, a page of them when there are more than `rows_per_page` in all,
// and above it how many students have each profession among their five best
// and how the study grades are spread. A table of one page is sorted and
// searched by the page's script; a longer one by the server, on the whole set.
// `notice`, when given, is said under the directory's line (how many
// tests are past the retention).
std::string index_page(std::string_view root, const IndexTable& table, const IndexQuery& query,
                       std::size_t rows_per_page, std::string_view directory, std::string_view notice = {});

// Every profession of the catalogue: how many of `archives` have it among
// their five and among their twenty best, each linking to its page.
std::string professions_page(std::string_view root, const std::vector<const ArchiveSummary*>& archives);

// When an address's name stands for more than one test: links to each.
std::string several_page(std::string_view root, const std::string& asked, const std::vector<std::string>& names);

// One student: the assessment, the chart of the twenty best, the reasons of
// the five best, the full list and the downloads.
std::string student_page(std::string_view root, const reports::ArchiveReport& report);

// The letter for the student and the family, as a page; it links to its PDF ("carta.pdf" beside it).
std::string letter_page(std::string_view root, const reports::Letter& letter);

// "Evolução": every sitting of the student across the years, oldest first,
// and what changed from each to the next (history.h).
std::string evolution_page(std::string_view root, const std::string& who,
                           const std::vector<reports::HistorySitting>& sittings);

// One profession: the students that have it among their twenty best; with
// `chosen`, why it stands where it stands for that student (`why` holds the
// lines of that explanation).
struct ProfessionView {
  int index = 0;
  std::string name;
};
// With a roster, each student's full name and class beside the archive's name.
std::string profession_page(std::string_view root, const ProfessionView& profession,
                            const std::vector<const ArchiveSummary*>& archives, const ArchiveSummary* chosen,
                            const std::vector<std::string>& why, const school::Roster* roster = nullptr);

// What any unknown address gets.
std::string not_found_page(std::string_view root);
// When the directory itself cannot be read.
std::string error_page(std::string_view root, std::string_view message);

}  // namespace voctest::panel
