#pragma once

// The counsellor's panel as HTML: each page is a function of archive
// reports, so that it can be built and checked without a server. Every text
// that comes from an archive or a file name is escaped here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counsellor/archive_report.h"

// Text for an HTML element or a quoted attribute.
std::string html_escape(std::string_view text);

// A name as one segment of a URL path or a query value: every byte but
// letters, digits and "-._~" percent-encoded.
std::string url_encode(std::string_view text);

// The whole group: a table with one row per archive (in the order given)
// and, above it, how many students have each profession among their five
// best and how the study grades are spread.
std::string index_page(const std::vector<const ArchiveReport*>& reports, std::string_view directory);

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
std::string profession_page(const ProfessionView& profession, const std::vector<const ArchiveReport*>& reports,
                            const ArchiveReport* chosen, const std::vector<std::string>& why);

// What any unknown address gets.
std::string not_found_page();
// When the directory itself cannot be read.
std::string error_page(std::string_view message);
