#pragma once

// The counsellor's roster of students: "alunos.csv" beside the archives,
// kept in a spreadsheet. This is the one place that reads it.
//
// The file: a header row names the columns in any order (case and accents
// aside): arquivo, nome and turma, and optionally id (the school's student
// number, or "inep:...", "ra:SP:..." as imported), ano (the school year,
// "2026" or "2026/2027"), serie ("9.º ano"), nascimento (a year of birth,
// never the date), data, acessivel ("sim"/"não"), observacoes. The separator is ";", "," or a tab, whichever
// makes the header name the required columns. The text is UTF-8 (with or
// without a BOM; a few bytes that are not UTF-8 make their lines bad, not
// the file Windows-1252) or else Windows-1252. Fields are quoted as RFC 4180
// says, and a leading apostrophe that protects a formula (as the exports
// and `alunos` write it) is taken off.
//
// How to use it:
//
//   std::string error;
//   std::optional<Roster> roster = read_roster_file(path, error);   // or load_roster(dir, file, error)
//   if (!roster) -> `error` says why (not a regular file, too large, unreadable)
//   for (const std::string& p : roster->problems) ...  // each bad line, "alunos.csv, linha 4: ..."
//   for (const std::string& n : roster->notices) ...   // once per read: e.g. "read as Windows-1252"
//   if (const RosterRow* row = find_row(*roster, "aluno1.krk")) ... row->name(), row->id(), row->school_year()
//   student_key(*row): who the row is; rows sharing an id are one student
//
// A row's texts are views into the Roster's own storage: they live as long
// as any copy of the Roster (copies share the storage) and no longer; copy
// them into a std::string to keep them beyond it. Reading is pure (bytes in,
// rows and problems out) apart from read_roster_file / load_roster; writing
// rows back is roster_with_rows (adding) or roster_without_rows (taking some
// out), under a RosterLock held from the read to the write.

#include <array>
#include <compare>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voctest::school {

// A school year: "2026" (first == last) or "2026/2027" (last == first + 1).
struct SchoolYear {
  int first = 0;
  int last = 0;
  std::string text() const;  // as the roster writes it
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>
  auto operator<=>(const SchoolYear&) const = default;
};
std::optional<SchoolYear> parse_school_year(std::string_view text);

// Where a read roster keeps its text: shared by every copy of the Roster
// and by its rows, never changed once read.
struct RosterStorage {
  // The known columns, in the order of `at`.
  enum Column : int { kArchive, kName, kGroup, kYear, kDate, kNotes, kId, kAccessible, kGrade, kBirth, kColumns };

  std::string text;  // the file as UTF-8
  // The values that are not a span of `text` (quoted with "" inside, or with
  // text after the closing quote), one after another, and where each is:
  // `at` is where its field starts in `text`, sorted.
  std::string extra;
  struct Extra {
    std::uint32_t at = 0;
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
  };
  std::vector<Extra> extras;
  char separator = ';';
  std::array<int, kColumns> at{};  // each known column's place in a row, -1 when the header lacks it
};

// A row of the roster: 32 bytes of where its text is, the texts themselves
// read from the roster's storage when asked for. Its views live as long as
// any copy of the Roster it came from.
struct RosterRow {
 public:
  int line() const { return line_; }  // where it starts in the file, from 1
  // Where its text starts and ends in RosterStorage::text (without the line
  // end), for roster_without_rows.
  std::uint32_t text_begin() const { return begin_; }
  std::uint32_t text_end() const { return end_; }
  std::string_view archive() const { return field(RosterStorage::kArchive); }  // as written, e.g. "MARIANA1.krk"
  std::string_view name() const { return field(RosterStorage::kName); }        // the student's full name
  std::string_view group() const { return field(RosterStorage::kGroup); }      // the class (turma), as written
  std::string_view year() const { return field(RosterStorage::kYear); }        // the `ano` column as written
  std::string_view notes() const { return field(RosterStorage::kNotes); }      // observações
  // The student's number, as written: the school's own ("2024001"), or with
  // the kind of number before it as the imports write it
  // ("inep:123456789012", "ra:SP:000123456789-0"); empty: the row is a
  // student of its own.
  std::string_view id() const { return field(RosterStorage::kId); }
  // `serie`: the grade, as written ("9.º ano", "1.ª série").
  std::string_view grade() const { return field(RosterStorage::kGrade); }
  // `nascimento`: the year of birth (never the date), when it is one.
  std::optional<int> birth_year() const;
  std::optional<SchoolYear> school_year() const;  // `ano` read as a school year
  // The test's date, when the roster gives one (local time).
  std::optional<std::time_t> date() const;
  bool date_has_time() const { return (flags_ & kDateHasTime) != 0; }  // whether `data` gave a time of day
  // `acessivel`: sim/não; nothing when the column or cell is empty.
  std::optional<bool> accessible() const;

 private:
  friend struct RosterRowMaker;
  enum Flag : std::uint8_t {
    kHasYear = 1,
    kYearSpans = 2,  // "2026/2027"
    kHasDate = 4,
    kDateHasTime = 8,
    kAccessibleSaid = 16,
    kAccessibleYes = 32,
  };
  std::string_view field(RosterStorage::Column column) const;

  const RosterStorage* storage_ = nullptr;
  std::int64_t date_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  std::int32_t line_ = 0;
  std::uint16_t year_first_ = 0;
  std::uint8_t flags_ = 0;
};

struct Roster {
  std::vector<RosterRow> rows;
  // Every line that was not used, "alunos.csv, linha 4: ...". A roster with
  // problems is not clean, and `alunos` will not add to it.
  std::vector<std::string> problems;
  // Said once per reading, not problems: e.g. that the file was read as Windows-1252.
  std::vector<std::string> notices;
  char separator = ';';
  bool bom = false;     // the file began with a UTF-8 BOM
  bool cp1252 = false;  // the file was not UTF-8 and was read as Windows-1252
  std::string line_end = "\r\n";
  std::size_t columns = 0;  // how many the header has; 0: no usable header

  bool clean() const { return problems.empty(); }

  using Storage = RosterStorage;
  std::shared_ptr<const Storage> storage;
  // Each row by a hash of its archive_key, sorted: found at once in a
  // school of thousands, at 8 bytes a row.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_archive;
};

// The largest roster read: past it a roster is refused with a message,
// which bounds the memory a roster takes (about 1.7 times its size: its
// text once, 32 bytes a row and 8 of index).
inline constexpr std::uintmax_t kMaxRosterBytes = 128ull * 1024 * 1024;

// Reads a roster's bytes; `label` names the file in the problems.
// A file without the header's required columns is one problem and no rows.
Roster parse_roster(std::string bytes, const std::string& label = "alunos.csv");

// The bytes of a roster file, refused (nothing, `error` said) when it is not
// a regular file (a FIFO, a directory, a device...), is larger than
// kMaxRosterBytes or cannot be read. `missing` when there is no such file.
struct RosterBytes {
  std::string bytes;
  bool missing = false;
};
std::optional<RosterBytes> read_roster_bytes(const std::filesystem::path& path, std::string& error);

// read_roster_bytes and parse_roster. A missing file is an empty roster
// when `missing_ok`, otherwise an error.
std::optional<Roster> read_roster_file(const std::filesystem::path& path, std::string& error, bool missing_ok = false);

// Loads the roster for a directory: `file` when given (an error when it
// cannot be read), otherwise DIR/alunos.csv when it exists.
std::optional<Roster> load_roster(const std::filesystem::path& dir, const std::string& file, std::string& error);

// The roster file of a directory as chosen: `file`, or DIR/alunos.csv.
std::filesystem::path roster_path(const std::filesystem::path& dir, const std::string& file);

// The archive name as the programs match it: without ".krk", accents and case aside.
std::string archive_key(std::string_view archive_or_file);

// Who a row is: "id:" and its id when it has one (rows with the same id are
// one student, whatever their archives, classes and years), otherwise
// "arquivo:" and its archive_key.
std::string student_key(const RosterRow& row);

// The row for an archive ("mariana1.krk" or "mariana1"), matched without
// regard to case, accents or the extension; an archive the lab named after a
// row ("mariana1-2", "mariana1-auto": archive_index.h) is that row's unless a
// row has its own name. nullptr when the roster lacks it.
const RosterRow* find_row(const Roster& roster, std::string_view archive);

// Every row of the student `key` (a student_key), in file order.
std::vector<const RosterRow*> rows_of_student(const Roster& roster, std::string_view key);

// Roster rows that no archive of `archive_names` matches, in file order.
std::vector<const RosterRow*> rows_without_archive(const Roster& roster, const std::vector<std::string>& archive_names);

// The bytes of the roster with rows added for `missing` archive names (each
// without ".krk"): the existing bytes kept as they are, the new rows in the
// file's separator, line end and encoding, formulas protected as the exports
// protect them, the class column holding `group` and the others left empty.
// `existing` empty: a new file (UTF-8 with BOM, ";", CRLF) with its header.
// A name the file's encoding cannot hold is left out and listed in `refused`.
struct RosterAddition {
  std::string bytes;
  std::vector<std::string> added;
  std::vector<std::string> refused;
};
RosterAddition roster_with_rows(std::string_view existing, const Roster& parsed,
                                const std::vector<std::string>& missing, const std::string& group = "");

// The bytes of the roster without `rows` (rows of `parsed`, which was read
// from `existing`): each row's lines and line end taken out, every other
// byte kept as it is.
std::string roster_without_rows(std::string_view existing, const Roster& parsed,
                                const std::vector<const RosterRow*>& rows);

// A class as the counsellor may type it: "9B", "9º B", "9.ºb" and "9.ºB" are
// one class (accents, case, blanks, dots and ordinal marks aside), and so are
// "9º ano B" and "9B" (the word "ano" after the grade aside). "1.ª série A"
// stays apart from "1A", which may as well be "1.º ano A".
std::string class_key(std::string_view group);

// Whether `group` names no more than a grade and a letter ("1A", "2.º B")
// where the grade could be of either stage (1 to 4: the "ano" of the first
// years or the "série" of the last): a class name an import cannot place.
bool class_stage_unsaid(std::string_view group);

// Does `group` (a roster's class) match what the counsellor asked for with
// --turma? An empty filter matches all.
bool group_matches(std::string_view group, std::string_view wanted);

// The roster's classes, each as first written, in file order.
std::vector<std::string> roster_groups(const Roster& roster);

// Holds the roster of `path` for a read-modify-write: a second holder waits
// until the first is done. It locks the roster's directory, which stays the
// same while the file itself is replaced.
class RosterLock {
 public:
  // Waits for the lock; nothing (and `error` said) when it cannot be taken.
  static std::optional<RosterLock> acquire(const std::filesystem::path& roster, std::string& error);
  RosterLock(RosterLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RosterLock& operator=(RosterLock&&) = delete;
  RosterLock(const RosterLock&) = delete;
  ~RosterLock();

 private:
  explicit RosterLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

constexpr const char* kRosterFile = "alunos.csv";

}  // namespace voctest::school
