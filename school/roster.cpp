#include "school/roster.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "school/archive_index.h"
#include "school/dates.h"
#include "school/spreadsheet_text.h"
#include "school/text_encoding.h"
#include "school/text_match.h"

namespace voctest::school {

using namespace base;

namespace fs = std::filesystem;

// What a school's roster of a million rows costs beside its text.
static_assert(sizeof(RosterRow) == 32);

// Makes the rows: the one place that sets what a RosterRow holds.
struct RosterRowMaker {
  static RosterRow make(const RosterStorage& storage, int line, std::size_t begin, std::size_t end) {
    RosterRow row;
    row.storage_ = &storage;
    row.line_ = line;
    row.begin_ = static_cast<std::uint32_t>(begin);
    row.end_ = static_cast<std::uint32_t>(end);
    return row;
  }
  static std::string_view text(const RosterRow& row, RosterStorage::Column column) { return row.field(column); }
  static void set_date(RosterRow& row, std::time_t when, bool has_time) {
    row.date_ = when;
    row.flags_ |= RosterRow::kHasDate | (has_time ? RosterRow::kDateHasTime : 0);
  }
  static void set_accessible(RosterRow& row, bool accessible) {
    row.flags_ |= RosterRow::kAccessibleSaid | (accessible ? RosterRow::kAccessibleYes : 0);
  }
  static void set_school_year(RosterRow& row, SchoolYear year) {
    row.year_first_ = static_cast<std::uint16_t>(year.first);
    row.flags_ |= RosterRow::kHasYear | (year.last != year.first ? RosterRow::kYearSpans : 0);
  }
};

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---- the text: which encoding, and which bytes UTF-8 cannot read ----

struct Decoded {
  std::string text;
  bool cp1252 = false;
  std::vector<std::size_t> bad;  // offsets in `text` of bytes that are not UTF-8
};

// UTF-8 unless no character of the file is UTF-8 beyond ASCII while some
// byte is not, or bad bytes outnumber the characters: a spreadsheet saves
// Windows-1252 whole, so a few stray bytes in UTF-8 text are damage, not
// another encoding. A BOM settles it.
Decoded decode(std::string bytes, bool bom) {
  Decoded d;
  Utf8Scan scan = scan_utf8(bytes);
  if (!bom && !scan.bad.empty() && (scan.multibyte == 0 || scan.bad.size() > scan.multibyte)) {
    d.cp1252 = true;
    d.text = utf8_from_cp1252(bytes);
    return d;
  }
  d.text = std::move(bytes);
  d.bad = std::move(scan.bad);
  return d;
}

// ---- records: RFC 4180, so a quoted field may hold separators and line breaks ----

// Where a field is. Read once to parse the file and again whenever a row's
// text is asked for, so both see the same field.
struct Field {
  std::size_t start = 0;  // where the field starts (blanks before an opening quote included)
  std::size_t begin = 0;  // its text: as written, or between the quotes
  std::size_t end = 0;
  bool quoted = false;
  bool plain = true;  // the text is text[begin, end); otherwise unquoted_value says it
};

// Reads the field at `at`; returns where it ends: at a separator, a line end
// or the end of the text. `line` counts the line ends inside quotes;
// `open` says whether a quote was never closed.
std::size_t read_field(std::string_view text, std::size_t at, char separator, Field& f, int& line, bool& open) {
  f = Field{};
  f.start = at;
  f.begin = at;
  bool in_quotes = false;
  std::size_t i = at;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        f.plain = false;
        ++i;
      } else if (c == '"') {
        in_quotes = false;
        f.end = i;
      } else if (c == '\n') {
        ++line;
      }
      continue;
    }
    if (c == '"' && !f.quoted && trimmed(text.substr(at, i - at)).empty()) {
      f.quoted = true;
      in_quotes = true;
      f.begin = i + 1;
    } else if (c == separator || c == '\n' || c == '\r') {
      break;
    } else if (f.quoted) {
      f.plain = false;  // text after the closing quote belongs to the field
    }
  }
  open = in_quotes;
  if (!f.quoted || in_quotes) f.end = i;
  return i;
}

// A quoted field's text: "" as ", and what follows the closing quote.
std::string unquoted_value(std::string_view text, const Field& f, std::size_t field_end) {
  std::string value;
  bool in_quotes = true;
  for (std::size_t i = f.begin; i < field_end; ++i) {
    const char c = text[i];
    if (in_quotes && c == '"') {
      if (i + 1 < field_end && text[i + 1] == '"') {
        value += '"';
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    value += c;
  }
  return value;
}

// A value as the rows give it: trimmed, without the apostrophe that protects a formula.
std::string_view cell_text(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 1 && text.front() == '\'' && reads_as_formula(text.substr(1))) text.remove_prefix(1);
  return text;
}

struct Record {
  int line = 0;      // where it starts
  int end_line = 0;  // where it ends
  std::size_t begin = 0;
  std::size_t end = 0;
  bool unterminated = false;
  std::vector<Field> fields;
  std::vector<std::size_t> field_ends;  // where each field ends, for unquoted_value
  std::size_t count = 0;                // fields in use; `fields` keeps its capacity from record to record

  // A field's text, the quotes taken off; `scratch` holds it when it is not a span of `text`.
  std::string_view raw(std::string_view text, std::size_t k, std::string& scratch) const {
    const Field& f = fields[k];
    if (f.plain) return text.substr(f.begin, f.end - f.begin);
    scratch = unquoted_value(text, f, field_ends[k]);
    return scratch;
  }
};

// Reads the record at `at` (advanced past it), starting on `line` (advanced too).
void read_record(std::string_view text, std::size_t& at, int& line, char separator, Record& r) {
  r.line = line;
  r.begin = at;
  r.count = 0;
  std::size_t i = at;
  bool open = false;
  while (true) {
    if (r.count == r.fields.size()) {
      r.fields.emplace_back();
      r.field_ends.emplace_back();
    }
    i = read_field(text, i, separator, r.fields[r.count], line, open);
    r.field_ends[r.count] = i;
    ++r.count;
    if (open || i >= text.size() || text[i] != separator) break;
    ++i;
  }
  r.unterminated = open;
  r.end = i;
  // An open quote that ran to the file's last line end took in no line after it.
  r.end_line = open && i > at && text[i - 1] == '\n' ? std::max(r.line, line - 1) : line;
  if (i < text.size()) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  }
  at = i;
}

// ---- the header ----

constexpr std::array<std::string_view, RosterStorage::kColumns> kColumnNames{
    "arquivo", "nome", "turma", "ano", "data", "observacoes", "id", "acessivel", "serie", "nascimento"};
using ColumnAt = std::array<int, RosterStorage::kColumns>;  // where each known column is, -1 when absent

ColumnAt header_columns(std::string_view text, const Record& header) {
  ColumnAt at{};
  at.fill(-1);
  std::string scratch;
  for (std::size_t k = 0; k < header.count; ++k) {
    const std::string name = fold_for_matching(trimmed(header.raw(text, k, scratch)));
    for (std::size_t c = 0; c < RosterStorage::kColumns; ++c) {
      if (name == kColumnNames[c] && at[c] < 0) at[c] = static_cast<int>(k);
    }
  }
  return at;
}

bool has_required(const ColumnAt& at) {
  return at[RosterStorage::kArchive] >= 0 && at[RosterStorage::kName] >= 0 && at[RosterStorage::kGroup] >= 0;
}

struct Header {
  char separator = ';';
  ColumnAt at{};
  std::size_t columns = 0;
  Record record;
  std::size_t body = 0;  // where the rows begin
  int body_line = 2;
};

// The separator is the one that makes the header name the required columns.
std::optional<Header> read_header(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find_first_of("\r\n"));
  for (const char separator : {';', '\t', ','}) {
    if (first_line.find(separator) == std::string_view::npos) continue;
    Header h;
    h.separator = separator;
    int line = 1;
    std::size_t at = 0;
    read_record(text, at, line, separator, h.record);
    h.at = header_columns(text, h.record);
    if (!has_required(h.at)) continue;
    h.columns = h.record.count;
    h.body = at;
    h.body_line = line;
    return h;
  }
  return std::nullopt;
}

// ---- rows ----

std::string lines_text(int first, int last) {
  return first == last ? "a linha " + std::to_string(first)
                       : "as linhas " + std::to_string(first) + " a " + std::to_string(last);
}

// A problem of the roster, kept with its line so that all are said in file order.
struct Problem {
  int line;
  std::string text;
};

class RowReader {
 public:
  RowReader(Roster& roster, RosterStorage& storage, const Header& header, const std::string& label,
            const std::vector<std::size_t>& bad)
      : roster_(roster), storage_(storage), header_(header), label_(label), bad_(bad), known_(header.columns, false) {
    for (const int place : header.at) {
      if (place >= 0) known_[static_cast<std::size_t>(place)] = true;
    }
  }

  void add(const Record& r) {
    if (r.unterminated) {
      // Only the end of the file closes it: nothing of what it took in is used.
      problem(r.line, "aspas abertas e nunca fechadas, que tomaram " + lines_text(r.line, r.end_line) + " (" +
                          std::to_string(r.end_line - r.line + 1) + (r.end_line == r.line ? " linha" : " linhas") +
                          " até o fim do arquivo; nada delas foi usado)");
      return;
    }
    if (blank(r)) return;  // a blank row of the spreadsheet
    if (holds_bad_bytes(r)) return bad(r, "texto que não é UTF-8");
    for (std::size_t k = header_.columns; k < r.count; ++k) {
      if (!trimmed(r.raw(storage_.text, k, scratch_)).empty()) return bad(r, "mais colunas que o cabeçalho");
    }
    keep_values(r);
    RosterRow row = RosterRowMaker::make(storage_, r.line, r.begin, r.end);
    if (row.archive().empty()) return bad(r, "sem arquivo");
    if (const std::string_view date = RosterRowMaker::text(row, RosterStorage::kDate); !date.empty()) {
      const auto when = parse_local_date(date);
      if (!when) return bad(r, "data inválida \"" + std::string(date) + "\"");
      RosterRowMaker::set_date(row, when->when, when->has_time);
    }
    if (const std::string_view accessible = RosterRowMaker::text(row, RosterStorage::kAccessible);
        !accessible.empty()) {
      const std::string word = fold_for_matching(accessible);
      if (word != "sim" && word != "nao")
        return bad(r, "acessivel \"" + std::string(accessible) + "\" não é sim nem não");
      RosterRowMaker::set_accessible(row, word == "sim");
    }
    if (const std::string_view year = row.year(); !year.empty()) {
      // The row is still the student's: only its year is not used.
      if (const std::optional<SchoolYear> school_year = parse_school_year(year)) {
        RosterRowMaker::set_school_year(row, *school_year);
      } else {
        problem(r.line, "ano \"" + std::string(year) + "\" não é um ano letivo como 2026 ou 2026/2027");
      }
    }
    if (const std::string_view birth = RosterRowMaker::text(row, RosterStorage::kBirth);
        !birth.empty() && !row.birth_year()) {
      // The row is still the student's: a date of birth is not kept.
      problem(r.line, "nascimento \"" + std::string(birth) + "\" não é só o ano, como 2011 (valor não usado)");
    }
    roster_.rows.push_back(row);
  }

  std::vector<Problem>& problems() { return problems_; }

  void problem(int line, const std::string& why) {
    problems_.push_back({line, label_ + ", linha " + std::to_string(line) + ": " + why});
  }

 private:
  void bad(const Record& r, const std::string& why) { problem(r.line, why + " (linha ignorada)"); }

  bool blank(const Record& r) {
    for (std::size_t k = 0; k < r.count; ++k) {
      if (!trimmed(r.raw(storage_.text, k, scratch_)).empty()) return false;
    }
    return true;
  }

  bool holds_bad_bytes(const Record& r) const {
    const auto it = std::lower_bound(bad_.begin(), bad_.end(), r.begin);
    return it != bad_.end() && *it < r.end;
  }

  // The values of the known columns that are not a span of the text, kept
  // in the storage's `extra`; in file order, so that `extras` stays sorted.
  void keep_values(const Record& r) {
    for (std::size_t k = 0; k < std::min(r.count, known_.size()); ++k) {
      const Field& f = r.fields[k];
      if (f.plain || !known_[k]) continue;
      const std::string value = unquoted_value(storage_.text, f, r.field_ends[k]);
      const std::string_view text = cell_text(value);
      if (text.empty()) continue;
      storage_.extras.push_back({static_cast<std::uint32_t>(f.start), static_cast<std::uint32_t>(storage_.extra.size()),
                                 static_cast<std::uint32_t>(text.size())});
      storage_.extra += text;
    }
  }

  Roster& roster_;
  RosterStorage& storage_;
  const Header& header_;
  const std::string& label_;
  const std::vector<std::size_t>& bad_;
  std::vector<bool> known_;  // by place in the row: whether a known column is there
  std::string scratch_;
  std::vector<Problem> problems_;
};

std::uint32_t key_hash(std::string_view key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Indexes the rows by archive; a later row of an archive already seen is a
// problem and is dropped.
void index_rows(Roster& roster, std::vector<Problem>& problems, const std::string& label) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  index.reserve(roster.rows.size());
  for (std::size_t k = 0; k < roster.rows.size(); ++k)
    index.emplace_back(key_hash(archive_key(roster.rows[k].archive())), static_cast<std::uint32_t>(k));
  std::sort(index.begin(), index.end());
  std::vector<bool> dropped(roster.rows.size(), false);
  for (std::size_t run = 0; run < index.size();) {
    std::size_t end = run + 1;
    while (end < index.size() && index[end].first == index[run].first) ++end;
    // Equal hashes: compare the keys themselves, each against the earlier rows of the run.
    for (std::size_t k = run + 1; k < end; ++k) {
      const RosterRow& later = roster.rows[index[k].second];
      const std::string key = archive_key(later.archive());
      for (std::size_t j = run; j < k; ++j) {
        const RosterRow& earlier = roster.rows[index[j].second];
        if (dropped[index[j].second] || archive_key(earlier.archive()) != key) continue;
        dropped[index[k].second] = true;
        problems.push_back({later.line(), label + ", linha " + std::to_string(later.line()) + ": o arquivo " +
                                              std::string(later.archive()) + " já está na linha " +
                                              std::to_string(earlier.line()) + " (linha ignorada)"});
        break;
      }
    }
    run = end;
  }
  if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < roster.rows.size(); ++k) {
      if (!dropped[k]) roster.rows[kept++] = roster.rows[k];
    }
    roster.rows.resize(kept);
    index.clear();
    for (std::size_t k = 0; k < roster.rows.size(); ++k)
      index.emplace_back(key_hash(archive_key(roster.rows[k].archive())), static_cast<std::uint32_t>(k));
    std::sort(index.begin(), index.end());
  }
  roster.by_archive = std::move(index);
}

std::string kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "um diretório";
  if (S_ISFIFO(st.st_mode)) return "um FIFO";
  if (S_ISSOCK(st.st_mode)) return "um socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "um dispositivo";
  return "um arquivo especial";
}

std::string megabytes(std::uintmax_t bytes) { return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)); }

}  // namespace

std::string_view RosterRow::field(RosterStorage::Column column) const {
  if (!storage_) return {};
  const RosterStorage& s = *storage_;
  const int place = s.at[column];
  if (place < 0) return {};
  const std::string_view text = s.text;
  Field f;
  int line = 0;
  bool open = false;
  std::size_t i = begin_;
  for (int k = 0;; ++k) {
    i = read_field(text, i, s.separator, f, line, open);
    if (k == place) break;
    if (i >= text.size() || text[i] != s.separator) return {};  // the row has fewer fields
    ++i;
  }
  if (f.plain) return cell_text(text.substr(f.begin, f.end - f.begin));
  const auto it = std::lower_bound(s.extras.begin(), s.extras.end(), f.start,
                                   [](const RosterStorage::Extra& e, std::size_t at) { return e.at < at; });
  if (it == s.extras.end() || it->at != f.start) return {};  // nothing was kept: the value is empty
  return std::string_view(s.extra).substr(it->begin, it->size);
}

std::optional<SchoolYear> RosterRow::school_year() const {
  if ((flags_ & kHasYear) == 0) return std::nullopt;
  return SchoolYear{year_first_, year_first_ + ((flags_ & kYearSpans) != 0 ? 1 : 0)};
}

std::optional<std::time_t> RosterRow::date() const {
  if ((flags_ & kHasDate) == 0) return std::nullopt;
  return static_cast<std::time_t>(date_);
}

std::optional<int> RosterRow::birth_year() const {
  const std::string_view text = trimmed(field(RosterStorage::kBirth));
  int year = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
  if (text.size() != 4 || error != std::errc() || end != text.data() + text.size() || year < 1900) return std::nullopt;
  return year;
}

std::optional<bool> RosterRow::accessible() const {
  if ((flags_ & kAccessibleSaid) == 0) return std::nullopt;
  return (flags_ & kAccessibleYes) != 0;
}

std::string SchoolYear::text() const {
  return first == last ? std::to_string(first) : std::to_string(first) + "/" + std::to_string(last);
}

std::optional<SchoolYear> parse_school_year(std::string_view text) {
  text = trimmed(text);
  const auto year = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    if (digits.size() != 4) return std::nullopt;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 1900) return std::nullopt;
    return value;
  };
  const std::size_t slash = text.find('/');
  const auto first = year(text.substr(0, slash));
  if (!first) return std::nullopt;
  if (slash == std::string_view::npos) return SchoolYear{*first, *first};
  const auto last = year(text.substr(slash + 1));
  if (!last || *last != *first + 1) return std::nullopt;
  return SchoolYear{*first, *last};
}

std::string archive_key(std::string_view name) {
  std::string folded = fold_for_matching(trimmed(name));
  if (folded.size() > 4 && folded.ends_with(".krk")) folded.resize(folded.size() - 4);
  return folded;
}

std::string student_key(const RosterRow& row) {
  return row.id().empty() ? "arquivo:" + archive_key(row.archive()) : "id:" + std::string(row.id());
}

Roster parse_roster(std::string bytes, const std::string& label) {
  Roster roster;
  auto storage = std::make_shared<Roster::Storage>();
  storage->at.fill(-1);
  if (std::string_view(bytes).starts_with(kBom)) {
    roster.bom = true;
    bytes.erase(0, kBom.size());
  }
  Decoded decoded = decode(std::move(bytes), roster.bom);
  roster.cp1252 = decoded.cp1252;
  if (roster.cp1252) roster.notices.push_back(label + ": o texto não é UTF-8; foi lido como Windows-1252");
  storage->text = std::move(decoded.text);
  const std::string_view text = storage->text;
  const std::size_t end = text.find_first_of("\r\n");
  roster.line_end = end != std::string_view::npos && text.substr(end, 2) == "\r\n" ? "\r\n" : "\n";

  const std::optional<Header> header = read_header(text);
  if (!header) {
    roster.problems.push_back(label + ", linha 1: o cabeçalho não tem as colunas arquivo, nome e turma");
    roster.storage = std::move(storage);
    return roster;
  }
  roster.separator = header->separator;
  roster.columns = header->columns;
  storage->separator = header->separator;
  storage->at = header->at;

  RowReader reader(roster, *storage, *header, label, decoded.bad);
  if (header->record.unterminated) {
    reader.problem(1, "aspas abertas no cabeçalho e nunca fechadas, que tomaram " +
                          lines_text(1, header->record.end_line) + " (nada delas foi usado)");
    roster.columns = 0;
  } else {
    roster.rows.reserve(
        static_cast<std::size_t>(std::count(text.begin() + static_cast<long>(header->body), text.end(), '\n')) + 1);
    Record record;
    int line = header->body_line;
    for (std::size_t at = header->body; at < text.size();) {
      read_record(text, at, line, header->separator, record);
      reader.add(record);
    }
  }
  std::vector<Problem>& problems = reader.problems();
  index_rows(roster, problems, label);
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  for (Problem& p : problems) roster.problems.push_back(std::move(p.text));
  storage->extra.shrink_to_fit();
  storage->extras.shrink_to_fit();
  roster.storage = std::move(storage);
  return roster;
}

std::optional<RosterBytes> read_roster_bytes(const fs::path& path, std::string& error) {
  const std::string shown = path.string();
  // O_NONBLOCK: a FIFO named like the roster must not hang the tool.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return RosterBytes{{}, true};
    error = "não foi possível ler " + shown + ": " + std::strerror(err);
    return std::nullopt;
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "não foi possível ler " + shown + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "o cadastro " + shown + " é " + kind_of(st) + ", não um arquivo comum";
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRosterBytes) {
    error = "o cadastro " + shown + " tem " + megabytes(static_cast<std::uintmax_t>(st.st_size)) +
            " MB, mais que o limite de " + megabytes(kMaxRosterBytes) + " MB";
    return std::nullopt;
  }
  RosterBytes out;
  out.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // Into the string while it has room; then a probe, so that a file read
  // whole is not copied into a larger string only to learn it has ended.
  std::array<char, 65536> probe{};
  while (true) {
    const bool room = got < out.bytes.size();
    char* into = room ? out.bytes.data() + got : probe.data();
    const std::size_t wanted = room ? out.bytes.size() - got : probe.size();
    const ssize_t n = ::read(fd, into, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "não foi possível ler " + shown + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file grew since fstat: read on, within the limit.
    if (!room) out.bytes.append(probe.data(), static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
    // Never a roster cut at the limit and read as if whole.
    if (got > kMaxRosterBytes) {
      error = "o cadastro " + shown + " passou de " + megabytes(kMaxRosterBytes) + " MB enquanto era lido";
      return std::nullopt;
    }
  }
  out.bytes.resize(got);
  return out;
}

std::optional<Roster> read_roster_file(const fs::path& path, std::string& error, bool missing_ok) {
  std::optional<RosterBytes> file = read_roster_bytes(path, error);
  if (!file) return std::nullopt;
  if (file->missing) {
    if (missing_ok) return Roster{};
    error = "não foi possível ler " + path.string() + ": " + std::strerror(ENOENT);
    return std::nullopt;
  }
  return parse_roster(std::move(file->bytes), path.filename().string());
}

fs::path roster_path(const fs::path& dir, const std::string& file) {
  return file.empty() ? dir / kRosterFile : fs::path(file);
}

std::optional<Roster> load_roster(const fs::path& dir, const std::string& file, std::string& error) {
  // No roster beside the archives: the archives' names only.
  return read_roster_file(roster_path(dir, file), error, file.empty());
}

namespace {

const RosterRow* row_with_key(const Roster& roster, const std::string& key) {
  if (roster.by_archive.empty()) {
    // A roster put together by hand rather than read.
    for (const RosterRow& row : roster.rows) {
      if (archive_key(row.archive()) == key) return &row;
    }
    return nullptr;
  }
  const std::uint32_t hash = key_hash(key);
  auto it =
      std::lower_bound(roster.by_archive.begin(), roster.by_archive.end(), std::make_pair(hash, std::uint32_t{0}));
  for (; it != roster.by_archive.end() && it->first == hash; ++it) {
    const RosterRow& row = roster.rows[it->second];
    if (archive_key(row.archive()) == key) return &row;
  }
  return nullptr;
}

}  // namespace

const RosterRow* find_row(const Roster& roster, std::string_view archive) {
  const std::string key = archive_key(archive);
  if (const RosterRow* row = row_with_key(roster, key)) return row;
  // A further archive the lab wrote for a row ("igor9a-auto"), unless a row has its own name.
  const std::optional<std::string> owner = lab_archive_owner(key);
  return owner ? row_with_key(roster, *owner) : nullptr;
}

std::vector<const RosterRow*> rows_of_student(const Roster& roster, std::string_view key) {
  std::vector<const RosterRow*> out;
  for (const RosterRow& row : roster.rows) {
    if (student_key(row) == key) out.push_back(&row);
  }
  return out;
}

std::vector<const RosterRow*> rows_without_archive(const Roster& roster,
                                                   const std::vector<std::string>& archive_names) {
  std::vector<std::filesystem::path> archives(archive_names.begin(), archive_names.end());
  return ArchiveIndex(roster, std::move(archives)).rows_without_archive();
}

RosterAddition roster_with_rows(std::string_view existing, const Roster& parsed,
                                const std::vector<std::string>& missing, const std::string& group) {
  RosterAddition out;
  out.bytes = std::string(existing);
  char separator = parsed.separator;
  std::size_t columns = parsed.columns;
  std::string line_end = parsed.line_end;
  std::size_t archive_column = 0;
  std::size_t group_column = 2;
  bool cp1252 = parsed.cp1252;
  if (existing.empty()) {
    out.bytes = std::string(kBom) + "arquivo;nome;turma;ano;data;observacoes\r\n";
    separator = ';';
    columns = 6;
    line_end = "\r\n";
    cp1252 = false;
  } else {
    // The archive's column of the header as it was read.
    std::string text(existing.starts_with(kBom) ? existing.substr(kBom.size()) : existing);
    if (cp1252) text = utf8_from_cp1252(text);
    const std::optional<Header> header = read_header(text);
    if (header) {
      archive_column = static_cast<std::size_t>(std::max(0, header->at[RosterStorage::kArchive]));
      group_column = static_cast<std::size_t>(std::max(0, header->at[RosterStorage::kGroup]));
    }
    if (!out.bytes.ends_with('\n') && !out.bytes.ends_with('\r')) out.bytes += line_end;
  }
  // The bytes of a text in the file's encoding; nothing when it cannot hold it.
  const auto encoded = [&](const std::string& utf8) -> std::optional<std::string> {
    if (cp1252) return cp1252_from_utf8(utf8);
    if (!is_utf8(utf8)) return std::nullopt;
    return utf8;
  };
  for (const std::string& name : missing) {
    std::string row;
    for (std::size_t c = 0; c < std::max<std::size_t>(columns, 1); ++c) {
      if (c > 0) row += separator;
      if (c == archive_column) {
        append_csv_field(row, name, separator);
      } else if (c == group_column) {
        append_csv_field(row, group, separator);
      }
    }
    const std::optional<std::string> bytes = encoded(row);
    if (!bytes) {
      out.refused.push_back(name);
      continue;
    }
    out.bytes += *bytes + line_end;
    out.added.push_back(name);
  }
  return out;
}

std::string roster_without_rows(std::string_view existing, const Roster& parsed,
                                const std::vector<const RosterRow*>& rows) {
  const std::size_t bom = parsed.bom ? kBom.size() : 0;
  const std::string_view text = parsed.storage ? std::string_view(parsed.storage->text) : std::string_view();
  // Offsets in the text, in order, and their place in the file: each
  // Windows-1252 byte became one character of the text.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // begin, end in the text
  spans.reserve(rows.size());
  for (const RosterRow* row : rows) spans.emplace_back(row->text_begin(), row->text_end());
  std::sort(spans.begin(), spans.end());
  std::size_t walked = 0;
  std::size_t characters = 0;
  const auto file_offset = [&](std::size_t at) {
    if (!parsed.cp1252) return bom + at;
    for (; walked < at; ++walked) characters += (static_cast<unsigned char>(text[walked]) & 0xC0) != 0x80 ? 1 : 0;
    return bom + characters;
  };
  std::string out;
  out.reserve(existing.size());
  std::size_t kept_from = 0;
  for (const auto& [begin, end] : spans) {
    const std::size_t from = file_offset(begin);
    std::size_t to = file_offset(end);
    if (from < kept_from) continue;  // the same row twice
    if (to < existing.size() && existing[to] == '\r') ++to;
    if (to < existing.size() && existing[to] == '\n') ++to;
    out.append(existing.substr(kept_from, from - kept_from));
    kept_from = std::min(to, existing.size());
  }
  out.append(existing.substr(kept_from));
  return out;
}

namespace {

// A class name in runs of digits and of letters (other scripts' letters
// among them), dots, blanks and ordinal marks dropped.
std::vector<std::string> class_words(std::string_view group) {
  const std::string folded = fold_for_matching(trimmed(group));
  std::vector<std::string> words;
  const auto kind = [](char c) {
    if (c >= '0' && c <= '9') return 1;
    if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) return 2;
    return 0;
  };
  int last = 0;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const char c = folded[i];
    // º, ª and °, as in "9.º B", go with the dots and blanks.
    if (c == '\xC2' && i + 1 < folded.size() &&
        (folded[i + 1] == '\xBA' || folded[i + 1] == '\xAA' || folded[i + 1] == '\xB0')) {
      ++i;
      last = 0;
      continue;
    }
    const int k = kind(c);
    if (k == 0) {
      last = 0;
      continue;
    }
    if (k != last) words.emplace_back();
    words.back() += c;
    last = k;
  }
  return words;
}

bool is_number(const std::string& word) { return !word.empty() && word[0] >= '0' && word[0] <= '9'; }

}  // namespace

std::string class_key(std::string_view group) {
  const std::vector<std::string> words = class_words(group);
  std::string key;
  for (std::size_t k = 0; k < words.size(); ++k) {
    // "9º ano A" is the 9th grade's class A, as "9A" is.
    if (words[k] == "ano" && k > 0 && is_number(words[k - 1])) continue;
    key += words[k];
  }
  return key;
}

bool class_stage_unsaid(std::string_view group) {
  const std::vector<std::string> words = class_words(group);
  if (words.empty() || words.size() > 2 || words[0].size() != 1 || words[0][0] < '1' || words[0][0] > '4') return false;
  return words.size() == 1 || (words[1].size() == 1 && !is_number(words[1]));
}

bool group_matches(std::string_view group, std::string_view wanted) {
  if (trimmed(wanted).empty()) return true;
  return class_key(group) == class_key(wanted);
}

std::vector<std::string> roster_groups(const Roster& roster) {
  std::vector<std::string> groups;
  std::vector<std::string> keys;
  for (const RosterRow& row : roster.rows) {
    if (trimmed(row.group()).empty()) continue;
    std::string key = class_key(row.group());
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    groups.emplace_back(trimmed(row.group()));
  }
  return groups;
}

std::optional<RosterLock> RosterLock::acquire(const fs::path& roster, std::string& error) {
  std::error_code ec;
  // Through a link, the directory the file really is in.
  fs::path file = fs::weakly_canonical(fs::absolute(roster, ec), ec);
  if (ec) file = fs::absolute(roster);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "não foi possível abrir o diretório de " + roster.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error = "não foi possível reservar " + roster.string() + ": " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return RosterLock(fd);
}

RosterLock::~RosterLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

}  // namespace voctest::school
