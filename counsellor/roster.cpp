#include "counsellor/roster.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "base/cp850.h"
#include "counsellor/archive_report.h"
#include "counsellor/text_match.h"

namespace fs = std::filesystem;

namespace {

// 0x80..0x9F of Windows-1252; the five it leaves undefined keep their C1 code.
constexpr std::array<char32_t, 32> kCp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// One record of the file: its fields and the line it starts on. RFC 4180
// quoting, so a quoted field may hold separators and line breaks.
struct Record {
  int line = 0;
  std::vector<std::string> fields;
  bool unterminated = false;
};

std::vector<Record> split_records(std::string_view text, char separator) {
  std::vector<Record> records;
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    Record record;
    record.line = line;
    std::string field;
    bool in_quotes = false;
    bool ended = false;
    while (i < text.size() && !ended) {
      const char c = text[i];
      if (in_quotes) {
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        if (c == '"') {
          in_quotes = false;
        } else {
          if (c == '\n') ++line;
          field += c;
        }
        ++i;
        continue;
      }
      if (c == '"' && trimmed(field).empty()) {
        field.clear();
        in_quotes = true;
      } else if (c == separator) {
        record.fields.push_back(std::move(field));
        field.clear();
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++line;
        ended = true;
      } else {
        field += c;
      }
      ++i;
    }
    record.unterminated = in_quotes;
    record.fields.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  return std::string(text.substr(0, end));
}

enum Column { kArchive, kName, kGroup, kYear, kDate, kNotes, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames{"arquivo", "nome", "turma", "ano", "data", "observacoes"};

// Where each known column is in the header, -1 when absent.
std::array<int, kColumns> header_columns(const std::vector<std::string>& header) {
  std::array<int, kColumns> at{};
  at.fill(-1);
  for (std::size_t k = 0; k < header.size(); ++k) {
    const std::string name = fold_for_matching(trimmed(header[k]));
    for (int c = 0; c < kColumns; ++c) {
      if (name == kColumnNames[static_cast<std::size_t>(c)] && at[static_cast<std::size_t>(c)] < 0)
        at[static_cast<std::size_t>(c)] = static_cast<int>(k);
    }
  }
  return at;
}

bool has_required(const std::array<int, kColumns>& at) {
  return at[kArchive] >= 0 && at[kName] >= 0 && at[kGroup] >= 0;
}

std::string field_at(const Record& r, int column) {
  if (column < 0 || static_cast<std::size_t>(column) >= r.fields.size()) return {};
  return trimmed(r.fields[static_cast<std::size_t>(column)]);
}

// A field for a new row: quoted when it holds the separator, a quote or a line break.
std::string roster_field(const std::string& text, char separator) {
  if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      n = 1;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      min = 0x10000;
    } else {
      return false;
    }
    char32_t c = b & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

std::string utf8_from_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

std::string cp1252_from_utf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    std::size_t n = 0;
    if (b >= 0xF0) {
      n = 3;
      c = b & 0x07;
    } else if (b >= 0xE0) {
      n = 2;
      c = b & 0x0F;
    } else if (b >= 0xC0) {
      n = 1;
      c = b & 0x1F;
    }
    for (std::size_t k = 1; k <= n && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += n + 1;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    const auto* at = std::find(kCp1252High.begin(), kCp1252High.end(), c);
    out += at != kCp1252High.end() ? static_cast<char>(0x80 + (at - kCp1252High.begin())) : '?';
  }
  return out;
}

std::optional<std::time_t> parse_roster_date(std::string_view text) {
  static const std::regex iso(R"((\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2}))?)");
  static const std::regex day_first(R"((\d{1,2})[/.-](\d{1,2})[/.-](\d{4})(?: (\d{1,2}):(\d{2}))?)");
  const std::string t = trimmed(text);
  std::smatch m;
  int day = 0;
  int month = 0;
  int year = 0;
  if (std::regex_match(t, m, iso)) {
    year = std::stoi(m[1]);
    month = std::stoi(m[2]);
    day = std::stoi(m[3]);
  } else if (std::regex_match(t, m, day_first)) {
    day = std::stoi(m[1]);
    month = std::stoi(m[2]);
    year = std::stoi(m[3]);
  } else {
    return std::nullopt;
  }
  const int hour = m[4].matched ? std::stoi(m[4]) : 0;
  const int minute = m[5].matched ? std::stoi(m[5]) : 0;
  if (year < 1900 || hour > 23 || minute > 59 || hour < 0 || minute < 0) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // mktime carries 31/02 into March: such a date is not one.
  if (when == -1 || tm.tm_mday != day || tm.tm_mon != month - 1 || tm.tm_year != year - 1900) return std::nullopt;
  return when;
}

std::string archive_key(std::string_view name) {
  std::string folded = fold_for_matching(trimmed(name));
  if (folded.size() > 4 && folded.ends_with(".krk")) folded.resize(folded.size() - 4);
  return folded;
}

Roster parse_roster(std::string_view bytes, const std::string& label) {
  Roster roster;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    roster.bom = true;
    bytes.remove_prefix(3);
  }
  std::string text;
  if (is_utf8(bytes)) {
    text = std::string(bytes);
  } else {
    roster.cp1252 = true;
    text = utf8_from_cp1252(bytes);
  }
  const std::size_t end = text.find_first_of("\r\n");
  roster.line_end = end != std::string::npos && text.compare(end, 2, "\r\n") == 0 ? "\r\n" : "\n";

  // The separator is the one that makes the header name the required columns.
  const std::string header_line = first_line(text);
  std::vector<Record> records;
  std::array<int, kColumns> at{};
  bool found = false;
  for (const char separator : {';', '\t', ','}) {
    if (header_line.find(separator) == std::string::npos) continue;
    records = split_records(text, separator);
    at = header_columns(records.front().fields);
    if (has_required(at)) {
      roster.separator = separator;
      found = true;
      break;
    }
  }
  if (!found) {
    roster.problems.push_back(label + ", linha 1: o cabeçalho não tem as colunas arquivo, nome e turma");
    return roster;
  }
  roster.columns = records.front().fields.size();

  std::map<std::string, int> seen;  // archive key -> line
  for (std::size_t k = 1; k < records.size(); ++k) {
    const Record& r = records[k];
    const auto bad = [&](const std::string& why) {
      roster.problems.push_back(label + ", linha " + std::to_string(r.line) + ": " + why + " (linha ignorada)");
    };
    if (std::all_of(r.fields.begin(), r.fields.end(), [](const std::string& f) { return trimmed(f).empty(); }))
      continue;  // a blank row of the spreadsheet
    if (r.unterminated) {
      bad("aspas sem fechamento");
      continue;
    }
    if (r.fields.size() > roster.columns &&
        std::any_of(r.fields.begin() + static_cast<long>(roster.columns), r.fields.end(),
                    [](const std::string& f) { return !trimmed(f).empty(); })) {
      bad("mais colunas que o cabeçalho");
      continue;
    }
    RosterRow row;
    row.line = r.line;
    row.archive = field_at(r, at[kArchive]);
    row.name = field_at(r, at[kName]);
    row.group = field_at(r, at[kGroup]);
    row.year = field_at(r, at[kYear]);
    row.notes = field_at(r, at[kNotes]);
    if (row.archive.empty()) {
      bad("sem arquivo");
      continue;
    }
    const std::string date = field_at(r, at[kDate]);
    if (!date.empty()) {
      row.date = parse_roster_date(date);
      if (!row.date) {
        bad("data inválida \"" + date + "\"");
        continue;
      }
    }
    const std::string key = archive_key(row.archive);
    if (const auto it = seen.find(key); it != seen.end()) {
      bad("o arquivo " + row.archive + " já está na linha " + std::to_string(it->second));
      continue;
    }
    seen.emplace(key, row.line);
    roster.by_archive.emplace(key, roster.rows.size());
    roster.rows.push_back(std::move(row));
  }
  return roster;
}

const RosterRow* find_row(const Roster& roster, std::string_view archive) {
  const std::string key = archive_key(archive);
  if (const auto it = roster.by_archive.find(key); it != roster.by_archive.end()) return &roster.rows[it->second];
  // A roster put together by hand rather than read.
  if (roster.by_archive.empty()) {
    for (const RosterRow& row : roster.rows) {
      if (archive_key(row.archive) == key) return &row;
    }
  }
  return nullptr;
}

bool apply_roster(const Roster& roster, ArchiveReport& report) {
  const RosterRow* row = find_row(roster, report.file_name);
  if (!row) return false;
  report.in_roster = true;
  report.full_name = row->name;
  report.group = row->group;
  report.year = row->year;
  report.notes = row->notes;
  if (row->date) report.date = *row->date;
  return true;
}

std::vector<const RosterRow*> rows_without_archive(const Roster& roster,
                                                   const std::vector<std::string>& archive_names) {
  std::vector<std::string> keys;
  keys.reserve(archive_names.size());
  for (const std::string& n : archive_names) keys.push_back(archive_key(n));
  std::sort(keys.begin(), keys.end());
  std::vector<const RosterRow*> out;
  for (const RosterRow& row : roster.rows) {
    if (!std::binary_search(keys.begin(), keys.end(), archive_key(row.archive))) out.push_back(&row);
  }
  return out;
}

std::string roster_with_rows(std::string_view existing, const Roster& parsed, const std::vector<std::string>& missing,
                             const std::string& group) {
  std::string out(existing);
  char separator = parsed.separator;
  std::size_t columns = parsed.columns;
  std::string line_end = parsed.line_end;
  std::size_t archive_column = 0;
  std::size_t group_column = 2;
  bool cp1252 = parsed.cp1252;
  if (existing.empty()) {
    out =
        "\xEF\xBB\xBF"
        "arquivo;nome;turma;ano;data;observacoes\r\n";
    separator = ';';
    columns = 6;
    line_end = "\r\n";
    cp1252 = false;
  } else {
    // The archive's column of the header as it was read.
    std::string text = existing.starts_with("\xEF\xBB\xBF") ? std::string(existing.substr(3)) : std::string(existing);
    if (cp1252) text = utf8_from_cp1252(text);
    const std::vector<Record> header = split_records(first_line(text), separator);
    const auto at = header_columns(header.front().fields);
    archive_column = static_cast<std::size_t>(std::max(0, at[kArchive]));
    group_column = static_cast<std::size_t>(std::max(0, at[kGroup]));
    if (!out.ends_with('\n') && !out.ends_with('\r')) out += line_end;
  }
  for (const std::string& name : missing) {
    std::string row;
    for (std::size_t c = 0; c < std::max<std::size_t>(columns, 1); ++c) {
      if (c > 0) row += separator;
      if (c == archive_column) {
        row += roster_field(name, separator);
      } else if (c == group_column) {
        row += roster_field(group, separator);
      }
    }
    out += (cp1252 ? cp1252_from_utf8(row) : row) + line_end;
  }
  return out;
}

bool group_matches(std::string_view group, std::string_view wanted) {
  const std::string w = fold_for_matching(trimmed(wanted));
  return w.empty() || fold_for_matching(trimmed(group)) == w;
}

std::optional<Roster> load_roster(const fs::path& dir, const std::string& file, std::string& error) {
  const fs::path path = file.empty() ? dir / kRosterFile : fs::path(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (file.empty()) return Roster{};  // no roster: the archives' names only
    error = "não foi possível ler " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return parse_roster(bytes.str(), path.filename().string());
}
