#include "import_common.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/text.h"
#include "school/text_encoding.h"
#include "school/text_match.h"

namespace voctest::school::import_detail {

using base::trimmed;

namespace {

int line_at(std::string_view text, std::size_t offset) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ImportText import_text(std::string_view bytes) {
  ImportText out;
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    out.problem = "linha " + std::to_string(line_at(bytes, nul)) + ": um byte nulo: não é um arquivo de texto";
    return out;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string decoded;
  if (!scan_utf8(bytes).bad.empty()) {
    decoded = utf8_from_cp1252(bytes);
    out.notice = "o texto não é UTF-8; foi lido como Windows-1252";
    bytes = decoded;
  }
  out.text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out.text += bytes[i];
    } else if (i + 1 == bytes.size() || bytes[i + 1] != '\n') {
      out.text += '\n';  // a lone CR ends a line too
    }
  }
  return out;
}

std::optional<CsvTable> read_csv(std::string_view text, std::string& error) {
  CsvTable table;
  const std::string_view first = text.substr(0, text.find('\n'));
  table.separator = ',';
  std::size_t most = first.empty() ? 0 : static_cast<std::size_t>(std::count(first.begin(), first.end(), ','));
  for (const char s : {';', '\t'}) {
    const auto n = static_cast<std::size_t>(std::count(first.begin(), first.end(), s));
    if (n > most) {
      most = n;
      table.separator = s;
    }
  }
  std::vector<CsvRecord> records;
  int line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    CsvRecord record;
    record.line = line;
    std::string value;
    bool quoted = false;
    const int opened = line;
    for (;;) {
      if (at >= text.size()) {
        if (quoted) {
          error = "linha " + std::to_string(opened) + ": aspas abertas e nunca fechadas";
          return std::nullopt;
        }
        record.fields.push_back(std::move(value));
        break;
      }
      const char c = text[at++];
      if (quoted) {
        if (c == '"') {
          if (at < text.size() && text[at] == '"') {
            value += '"';
            ++at;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++line;
          value += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == table.separator) {
        record.fields.push_back(std::move(value));
        value.clear();
      } else if (c == '\n') {
        ++line;
        record.fields.push_back(std::move(value));
        break;
      } else {
        value += c;
      }
    }
    const bool blank = std::all_of(record.fields.begin(), record.fields.end(),
                                   [](const std::string& f) { return trimmed(f).empty(); });
    if (!blank) records.push_back(std::move(record));
  }
  if (records.empty()) {
    error = "linha 1: o arquivo está vazio";
    return std::nullopt;
  }
  table.header = std::move(records.front().fields);
  for (const std::string& h : table.header) table.names.push_back(column_key(h));
  for (std::size_t k = 1; k < records.size(); ++k) {
    for (std::size_t f = table.header.size(); f < records[k].fields.size(); ++f) {
      if (!trimmed(records[k].fields[f]).empty()) {
        error = "linha " + std::to_string(records[k].line) + ": mais colunas que o cabeçalho";
        return std::nullopt;
      }
    }
    table.rows.push_back(std::move(records[k]));
  }
  return table;
}

std::string column_key(std::string_view name) {
  const std::string folded = fold_for_matching(trimmed(name));
  std::string key;
  for (const char c : folded) {
    if (c == ' ' || c == '\t' || c == '_') {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += c;
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

int column_of(const CsvTable& table, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    const std::string key = column_key(n);
    for (std::size_t k = 0; k < table.names.size(); ++k) {
      if (table.names[k] == key) return static_cast<int>(k);
    }
  }
  return -1;
}

std::string field(const CsvRecord& row, int column) {
  if (column < 0 || static_cast<std::size_t>(column) >= row.fields.size()) return {};
  return std::string(trimmed(row.fields[static_cast<std::size_t>(column)]));
}

std::vector<std::string> unused_columns(const CsvTable& table, const std::vector<int>& used) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < table.header.size(); ++k) {
    if (std::find(used.begin(), used.end(), static_cast<int>(k)) == used.end() && !trimmed(table.header[k]).empty())
      out.emplace_back(trimmed(table.header[k]));
  }
  return out;
}

ImportRead finished(ImportedExport data) {
  ImportRead read;
  std::map<std::string, const ImportedStudent*> by_id;
  for (const ImportedStudent& s : data.students) {
    if (trimmed(s.name).empty()) {
      read.error = "linha " + std::to_string(s.line) + ": aluno sem nome";
      return read;
    }
    if (!s.year.empty() && !parse_school_year(s.year)) {
      read.error = "linha " + std::to_string(s.line) + ": ano \"" + s.year + "\" não é um ano como 2026";
      return read;
    }
    if (s.id.empty()) continue;
    const auto [it, fresh] = by_id.emplace(s.id, &s);
    if (fresh) continue;
    const ImportedStudent& before = *it->second;
    if (class_key(before.group) != class_key(s.group)) {
      read.error = "linhas " + std::to_string(before.line) + " e " + std::to_string(s.line) + ": o aluno " + s.id +
                   " está em duas turmas (" + before.group + " e " + s.group + ")";
    } else {
      read.error = "linhas " + std::to_string(before.line) + " e " + std::to_string(s.line) + ": o id " + s.id +
                   " aparece duas vezes";
    }
    return read;
  }
  read.data = std::move(data);
  return read;
}

std::string id_with_kind(std::string_view text, std::string_view own) {
  const std::string_view t = trimmed(text);
  if (t.size() == 12 && all_digits(t)) return "inep:" + std::string(t);
  return std::string(own) + ":" + std::string(t);
}

}  // namespace voctest::school::import_detail

namespace voctest::school {

std::optional<int> year_of_birth(std::string_view date) {
  const std::string_view d = base::trimmed(date);
  std::string_view year;
  if (d.size() == 10 && d[2] == '/' && d[5] == '/')
    year = d.substr(6);  // 14/03/2011
  else if (d.size() == 10 && d[4] == '-' && d[7] == '-')
    year = d.substr(0, 4);  // 2011-03-14
  else if (d.size() == 4)
    year = d;
  else
    return std::nullopt;
  int y = 0;
  const auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), y);
  if (error != std::errc() || end != year.data() + year.size() || y < 1900 || y > 2200) return std::nullopt;
  return y;
}

std::optional<std::string> ra_id(std::string_view ra, std::string_view digit, std::string_view state) {
  std::string text(base::trimmed(ra));
  std::string uf(base::trimmed(state));
  std::string check(base::trimmed(digit));
  // "000123456789-0/SP": the state after a slash.
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    uf = text.substr(slash + 1);
    text.resize(slash);
  }
  // "0001234567890sp": the state run together at the end.
  if (uf.empty() && text.size() > 2 && std::isalpha(static_cast<unsigned char>(text.back())) &&
      std::isalpha(static_cast<unsigned char>(text[text.size() - 2]))) {
    uf = text.substr(text.size() - 2);
    text.resize(text.size() - 2);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string::npos) {
    check = text.substr(dash + 1);
    text.resize(dash);
  } else if (check.empty() && text.size() == 13) {
    check = text.substr(12);
    text.resize(12);
  }
  for (char& c : uf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : check) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(text) || text.size() > 12 || uf.size() != 2 || !std::isalpha(static_cast<unsigned char>(uf[0])) ||
      !std::isalpha(static_cast<unsigned char>(uf[1])) || check.size() != 1 || !(digits(check) || check == "X"))
    return std::nullopt;
  text.insert(0, 12 - text.size(), '0');
  return "ra:" + uf + ":" + text + "-" + check;
}

}  // namespace voctest::school
