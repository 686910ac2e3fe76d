// An export against the roster: who is new, who changed, who is missing,
// and the roster's bytes with that applied, every untouched byte kept.

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "school/archive_index.h"
#include "school/roster_import.h"
#include "school/spreadsheet_text.h"
#include "school/text_encoding.h"
#include "school/text_match.h"

namespace voctest::school {

using base::trimmed;
using Column = RosterStorage::Column;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string column_name(Column c) {
  switch (c) {
    case RosterStorage::kArchive:
      return "arquivo";
    case RosterStorage::kName:
      return "nome";
    case RosterStorage::kGroup:
      return "turma";
    case RosterStorage::kYear:
      return "ano";
    case RosterStorage::kId:
      return "id";
    case RosterStorage::kGrade:
      return "serie";
    case RosterStorage::kBirth:
      return "nascimento";
    default:
      return "";
  }
}

std::string id_kind(std::string_view id) {
  const std::size_t colon = id.find(':');
  return colon == std::string_view::npos ? "" : std::string(id.substr(0, colon));
}

std::string name_key(std::string_view name) {
  std::string key;
  for (const char c : fold_for_matching(trimmed(name))) {
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    key += c;
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

std::string ascii_letters(std::string_view text, bool digits) {
  std::string out;
  for (const char c : fold_for_matching(text)) {
    if ((c >= 'a' && c <= 'z') || (digits && c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The raw fields of a row's text, quotes and all, split at the separators
// outside quotes.
std::vector<std::string> raw_fields(std::string_view text, char separator) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      fields.emplace_back();
      continue;
    }
    fields.back() += c;
  }
  return fields;
}

}  // namespace

std::string archive_name_for(std::string_view name, std::string_view group, const std::vector<std::string>& taken) {
  std::string t(trimmed(name));
  // "Lima, Ana" as exports write surname first.
  if (const std::size_t comma = t.find(','); comma != std::string::npos)
    t = std::string(trimmed(t.substr(comma + 1))) + " " + std::string(trimmed(t.substr(0, comma)));
  const std::size_t space = t.find(' ');
  std::string first = ascii_letters(t.substr(0, space), false);
  const std::string last = space == std::string::npos ? "" : ascii_letters(t.substr(t.rfind(' ') + 1), false);
  if (first.empty()) first = last.empty() ? "aluno" : last;
  // The class as short as it is read: "9A", "1sB" for "1.ª série B".
  std::string cls = class_key(group);
  if (const std::size_t serie = cls.find("serie"); serie != std::string::npos) cls.replace(serie, 5, "s");
  cls = ascii_letters(cls, true);
  if (cls.size() > 4) cls.resize(4);
  const auto free = [&](const std::string& candidate) {
    return std::find(taken.begin(), taken.end(), candidate) == taken.end();
  };
  const auto fitted = [&](const std::string& stem, const std::string& tail) {
    return stem.substr(0, std::max<std::size_t>(1, 8 - std::min<std::size_t>(7, tail.size()))) + tail;
  };
  if (std::string c = fitted(first, cls); free(c)) return c;
  if (!last.empty()) {
    if (std::string c = fitted(first.substr(0, 8 - std::min<std::size_t>(7, cls.size() + 1)) + last[0], cls);
        free(c) && c.size() <= 8)
      return c;
  }
  for (int n = 2;; ++n) {
    if (std::string c = fitted(first, cls + std::to_string(n)); free(c)) return c;
  }
}

ImportPlan plan_import(const Roster& roster, const ImportedExport& data, const std::vector<std::string>& archives,
                       const ImportOptions& options) {
  ImportPlan plan;
  plan.source = data.source;
  plan.dropped = data.dropped;
  plan.notices = data.notices;
  std::map<std::string, const RosterRow*> by_id;
  std::multimap<std::string, const RosterRow*> by_name;
  std::vector<std::string> taken;
  for (const RosterRow& row : roster.rows) {
    if (!row.id().empty()) by_id.emplace(std::string(row.id()), &row);
    by_name.emplace(name_key(row.name()) + "|" + class_key(row.group()), &row);
    taken.push_back(archive_key(row.archive()));
  }
  for (const std::string& a : archives) taken.push_back(archive_key(a));
  std::set<const RosterRow*> matched;
  std::set<std::string> classes;
  std::set<std::string> asked;
  for (const ImportedStudent& s : data.students) {
    const std::string group = trimmed(options.group).empty() ? s.group : options.group;
    const std::string year = trimmed(options.year).empty() ? s.year : options.year;
    classes.insert(class_key(group));
    if (group.empty() && asked.insert("").second) {
      plan.questions.push_back("linha " + std::to_string(s.line) + ": o arquivo não diz a turma; diga-a com --turma");
    } else if (s.grade.empty() && class_stage_unsaid(group) && asked.insert(class_key(group)).second) {
      const std::string n(1, trimmed(group)[0]);
      plan.questions.push_back("linha " + std::to_string(s.line) + ": a turma \"" + group + "\" pode ser do " + n +
                               ".º ano ou da " + n + ".ª série; diga qual com --turma (\"" + n + ".º ano " +
                               std::string(trimmed(group).substr(1)) + "\" ou \"" + n + ".ª série " +
                               std::string(trimmed(group).substr(1)) + "\")");
    }
    PlannedRow p;
    p.student = &s;
    if (!s.id.empty()) {
      if (const auto it = by_id.find(s.id); it != by_id.end() && !matched.count(it->second)) p.row = it->second;
    }
    if (!p.row) {
      const auto [from, to] = by_name.equal_range(name_key(s.name) + "|" + class_key(group));
      for (auto it = from; it != to; ++it) {
        const RosterRow* row = it->second;
        // A number of the same kind that differs is another student of the same name.
        if (matched.count(row) || (!s.id.empty() && !row->id().empty() && id_kind(row->id()) == id_kind(s.id)))
          continue;
        p.row = row;
        break;
      }
    }
    const auto set = [&](Column c, const std::string& value) { p.values.emplace_back(c, value); };
    if (!p.row) {
      p.archive = archive_name_for(s.name, group, taken);
      taken.push_back(p.archive);
      set(RosterStorage::kArchive, p.archive);
      set(RosterStorage::kName, s.name);
      set(RosterStorage::kGroup, group);
      if (!s.id.empty()) set(RosterStorage::kId, s.id);
      if (!year.empty()) set(RosterStorage::kYear, year);
      if (!s.grade.empty()) set(RosterStorage::kGrade, s.grade);
      if (s.birth_year) set(RosterStorage::kBirth, std::to_string(*s.birth_year));
      for (const std::string& a : archives) {
        const std::string key = archive_key(a);
        if ((key == p.archive || lab_archive_owner(key) == p.archive) && !find_row(roster, a))
          p.archives_first_matched.push_back(a);
      }
      plan.rows.push_back(std::move(p));
      continue;
    }
    matched.insert(p.row);
    const RosterRow& row = *p.row;
    // Only a social name replaces the roster's name: a civil name is never put back over one.
    if (s.social && trimmed(row.name()) != s.name) {
      set(RosterStorage::kName, s.name);
      p.changes.push_back("nome social");
    }
    if (!group.empty() && class_key(row.group()) != class_key(group)) {
      set(RosterStorage::kGroup, group);
      p.changes.push_back("turma " + std::string(trimmed(row.group())) + " -> " + group);
    }
    if (!s.id.empty() && row.id().empty()) {
      set(RosterStorage::kId, s.id);
      p.changes.push_back("id " + s.id);
    }
    if (!year.empty() && trimmed(row.year()) != year) {
      set(RosterStorage::kYear, year);
      p.changes.push_back("ano " + year);
    }
    if (!s.grade.empty() && trimmed(row.grade()) != s.grade) {
      set(RosterStorage::kGrade, s.grade);
      p.changes.push_back("série " + s.grade);
    }
    if (s.birth_year && row.birth_year() != s.birth_year) {
      set(RosterStorage::kBirth, std::to_string(*s.birth_year));
      p.changes.push_back("nascimento " + std::to_string(*s.birth_year));
    }
    if (p.changes.empty()) {
      ++plan.unchanged;
      continue;
    }
    plan.rows.push_back(std::move(p));
  }
  for (const RosterRow& row : roster.rows) {
    if (!matched.count(&row) && classes.count(class_key(row.group()))) plan.missing.push_back(&row);
  }
  return plan;
}

std::vector<std::string> plan_lines(const ImportPlan& plan) {
  std::size_t added = 0;
  for (const PlannedRow& p : plan.rows) added += p.row == nullptr;
  const std::size_t changed = plan.rows.size() - added;
  std::vector<std::string> lines;
  lines.push_back("origem: " + plan.source + "; " + std::to_string(added) + " novo(s), " + std::to_string(changed) +
                  " alterado(s), " + std::to_string(plan.unchanged) + " sem mudança, " +
                  std::to_string(plan.missing.size()) + " do cadastro fora do arquivo");
  for (const std::string& n : plan.notices) lines.push_back("leitura: " + n);
  for (const PlannedRow& p : plan.rows) {
    const ImportedStudent& s = *p.student;
    if (!p.row) {
      std::string line = "novo: " + p.archive + "  " + s.name + "  " + (p.values[2].second);
      if (!s.id.empty()) line += "  " + s.id;
      lines.push_back(line);
      for (const std::string& a : p.archives_first_matched)
        lines.push_back("  arquivo que passa a ser deste aluno: " + a);
    } else {
      std::string what;
      for (const std::string& c : p.changes) what += (what.empty() ? "" : ", ") + c;
      lines.push_back("alterado: " + std::string(p.row->archive()) + "  " +
                      std::string(p.student->social ? p.student->name : std::string(p.row->name())) + ": " + what);
    }
  }
  for (const RosterRow* row : plan.missing)
    lines.push_back("fora do arquivo (fica como está): " + std::string(row->archive()) + "  " +
                    std::string(row->name()) + "  " + std::string(row->group()));
  for (const std::string& q : plan.questions) lines.push_back("pergunta: " + q);
  if (!plan.dropped.empty()) {
    std::string dropped;
    for (const std::string& d : plan.dropped) dropped += (dropped.empty() ? "" : ", ") + d;
    lines.push_back("deixado de fora, não é guardado: " + dropped);
  }
  return lines;
}

std::optional<std::string> roster_with_import(std::string_view existing, const Roster& parsed, const ImportPlan& plan,
                                              std::string& error) {
  std::string out;
  char separator = parsed.separator;
  std::string line_end = parsed.line_end;
  bool cp1252 = parsed.cp1252;
  std::map<Column, std::size_t> place;
  std::size_t columns = parsed.columns;
  std::string header_extra;
  std::size_t header_end = 0;  // where the header's line end begins in `existing`
  const std::size_t bom = parsed.bom ? kBom.size() : 0;
  const std::vector<Column> all = {RosterStorage::kArchive, RosterStorage::kName, RosterStorage::kGroup,
                                   RosterStorage::kId,      RosterStorage::kYear, RosterStorage::kGrade,
                                   RosterStorage::kBirth};
  if (existing.empty() || !parsed.storage || parsed.columns == 0) {
    if (!existing.empty()) {
      error = "o cadastro não tem um cabeçalho que se possa ler";
      return std::nullopt;
    }
    separator = ';';
    line_end = "\r\n";
    cp1252 = false;
    out = std::string(kBom);
    for (std::size_t k = 0; k < all.size(); ++k) {
      out += (k ? ";" : "") + column_name(all[k]);
      place[all[k]] = k;
    }
    out += line_end;
    columns = all.size();
  } else {
    for (const Column c : all) {
      if (parsed.storage->at[c] >= 0) {
        place[c] = static_cast<std::size_t>(parsed.storage->at[c]);
        continue;
      }
      const bool needed = std::any_of(plan.rows.begin(), plan.rows.end(), [&](const PlannedRow& p) {
        return std::any_of(p.values.begin(), p.values.end(), [&](const auto& v) { return v.first == c; });
      });
      if (!needed) continue;
      place[c] = columns++;
      header_extra += separator + column_name(c);
    }
    header_end = existing.find('\n');
    if (header_end == std::string_view::npos) header_end = existing.size();
    if (header_end > 0 && existing[header_end - 1] == '\r') --header_end;
  }
  const auto encoded = [&](const std::string& utf8) -> std::optional<std::string> {
    if (cp1252) return cp1252_from_utf8(utf8);
    if (!is_utf8(utf8)) return std::nullopt;
    return utf8;
  };
  // Each Windows-1252 byte became one character of the text: offsets are
  // asked for in ascending order, so one walk over the text finds them all.
  std::size_t walked = 0;
  std::size_t characters = 0;
  const auto file_offset = [&](std::size_t at) {
    if (!cp1252) return bom + at;
    const std::string& text = parsed.storage->text;
    for (; walked < at; ++walked) characters += (static_cast<unsigned char>(text[walked]) & 0xC0) != 0x80 ? 1 : 0;
    return bom + characters;
  };
  struct Replacement {
    std::size_t from, to;
    std::string bytes;
  };
  std::vector<Replacement> replaced;
  std::string appended;
  std::vector<const PlannedRow*> order;
  for (const PlannedRow& p : plan.rows) order.push_back(&p);
  // The changed rows in file order, the new ones after them in the export's.
  std::stable_sort(order.begin(), order.end(), [](const PlannedRow* a, const PlannedRow* b) {
    if (!a->row || !b->row) return a->row && !b->row;
    return a->row->text_begin() < b->row->text_begin();
  });
  for (const PlannedRow* planned : order) {
    const PlannedRow& p = *planned;
    std::vector<std::string> fields;
    if (p.row) {
      const std::string_view text =
          std::string_view(parsed.storage->text).substr(p.row->text_begin(), p.row->text_end() - p.row->text_begin());
      fields = raw_fields(text, separator);
    }
    for (const auto& [column, value] : p.values) {
      const std::size_t k = place.at(column);
      if (fields.size() <= k) fields.resize(k + 1);
      fields[k].clear();
      append_csv_field(fields[k], value, separator);
    }
    if (!p.row && fields.size() < columns) fields.resize(columns);
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) line += (k ? std::string(1, separator) : "") + fields[k];
    const auto bytes = encoded(line);
    if (!bytes) {
      error = "o nome " + p.student->name + " não pode ser escrito em " + (cp1252 ? "Windows-1252" : "UTF-8") +
              " no cadastro";
      return std::nullopt;
    }
    if (p.row) {
      const std::size_t from = file_offset(p.row->text_begin());
      replaced.push_back({from, file_offset(p.row->text_end()), *bytes});
    } else {
      appended += *bytes + line_end;
    }
  }
  if (!existing.empty()) {
    std::size_t kept = 0;
    const auto extra = encoded(header_extra);
    out.append(existing.substr(0, header_end));
    out += extra.value_or("");
    kept = header_end;
    for (const Replacement& r : replaced) {
      out.append(existing.substr(kept, r.from - kept));
      out += r.bytes;
      kept = r.to;
    }
    out.append(existing.substr(kept));
    if (!appended.empty() && !out.ends_with('\n') && !out.ends_with('\r')) out += line_end;
  }
  out += appended;
  return out;
}

}  // namespace voctest::school
