#pragma once

// Which roster row each archive of a class directory belongs to. A row's
// first archive is named by its `arquivo`; the lab names the row's further
// ones after it: "igor9a-2.krk", "igor9a-3.krk" ... for further tests, and
// "igor9a-auto.krk", "igor9a-auto-2.krk" ... for the test it archived
// itself (a test left at the results, or resumed and finished). Every
// reader finds an archive's row through find_row (roster.h), which asks
// this rule when no row has the archive's own name, so that all of a
// row's archives are that row's student in every command and page.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::school {

struct Roster;
struct RosterRow;

// The suffix of the lab's automatic archive.
inline constexpr std::string_view kAutomaticArchiveSuffix = "auto";

// The lab's name for a row's archive: `base` ("ana9a"), with "-SUFFIX" when
// a suffix is given and "-N" from the second on, and ".krk".
std::string lab_archive_name(std::string_view base, std::string_view suffix, int n);

// The archive key (roster.h archive_key) of the row that an archive of the
// lab's names stands for: "igor9a" for "igor9a-2", "igor9a-auto" and
// "igor9a-auto-3"; nothing for a name of no such shape ("igor9a", "a-1",
// "b-02").
std::optional<std::string> lab_archive_owner(std::string_view key);

// A class directory's archives with the row of each, made once.
class ArchiveIndex {
 public:
  ArchiveIndex(const Roster& roster, std::vector<std::filesystem::path> archives);
  const std::vector<std::filesystem::path>& archives() const { return archives_; }
  const RosterRow* row_of(std::size_t archive) const { return rows_[archive]; }
  // The archives of `row`, in the directory's order.
  std::vector<std::filesystem::path> archives_of(const RosterRow& row) const;
  // The rows with no archive, in file order.
  std::vector<const RosterRow*> rows_without_archive() const;

 private:
  const Roster* roster_;
  std::vector<std::filesystem::path> archives_;
  std::vector<const RosterRow*> rows_;
};

}  // namespace voctest::school
