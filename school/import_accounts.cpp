// The lists of accounts that learning platforms take and give (Moodle's
// user upload, Google Workspace's user export), any other CSV through a
// mapping of its columns, and the export recognised by its shape.

#include <algorithm>

#include "base/text.h"
#include "import_common.h"
#include "school/roster_import.h"

namespace voctest::school {

using namespace import_detail;
using base::trimmed;

namespace {

std::string joined(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

constexpr std::string_view kFields[] = {"nome", "nome_social", "turma", "id", "ano", "serie", "nascimento"};

bool has(const CsvTable& t, std::initializer_list<std::string_view> names) { return column_of(t, names) >= 0; }

}  // namespace

ImportRead read_moodle(std::string_view text) {
  std::string error;
  const auto table = read_csv(text, error);
  if (!table) return {{}, error};
  const int user = column_of(*table, {"username"});
  const int first = column_of(*table, {"firstname"});
  const int last = column_of(*table, {"lastname"});
  const int group = column_of(*table, {"group1"});
  const int course = column_of(*table, {"course1"});
  ImportedExport data;
  data.source = "Moodle";
  data.dropped = unused_columns(*table, {user, first, last, group, course});
  for (const CsvRecord& r : table->rows) {
    ImportedStudent s;
    s.line = r.line;
    if (!field(r, user).empty()) s.id = "moodle:" + field(r, user);
    s.name = joined(field(r, first), field(r, last));
    s.group = group >= 0 ? field(r, group) : field(r, course);
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

ImportRead read_google(std::string_view text) {
  std::string error;
  const auto table = read_csv(text, error);
  if (!table) return {{}, error};
  const int first = column_of(*table, {"First Name [Required]"});
  const int last = column_of(*table, {"Last Name [Required]"});
  const int unit = column_of(*table, {"Org Unit Path [Required]"});
  ImportedExport data;
  data.source = "Google Workspace";
  data.dropped = unused_columns(*table, {first, last, unit});
  for (const CsvRecord& r : table->rows) {
    ImportedStudent s;
    s.line = r.line;
    s.name = joined(field(r, first), field(r, last));
    // The class is the last step of the unit's path ("/Alunos/2026/9A").
    std::string path = field(r, unit);
    while (path.ends_with('/')) path.pop_back();
    s.group = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

std::optional<ColumnMapping> parse_column_mapping(std::string_view text, std::string& error) {
  ColumnMapping mapping;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view pair = trimmed(text.substr(from, comma - from));
    from = comma + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      error = "--colunas: \"" + std::string(pair) + "\" não é CAMPO=COLUNA";
      return std::nullopt;
    }
    const std::string name = column_key(pair.substr(0, eq));
    std::string key = name;
    std::replace(key.begin(), key.end(), ' ', '_');
    if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) {
      error = "--colunas: o campo \"" + std::string(trimmed(pair.substr(0, eq))) +
              "\" não existe; os campos são nome, nome_social, turma, id, ano, serie e nascimento";
      return std::nullopt;
    }
    mapping.fields.emplace_back(key, std::string(trimmed(pair.substr(eq + 1))));
  }
  return mapping;
}

ImportRead read_mapped_csv(std::string_view text, const ColumnMapping& mapping) {
  std::string error;
  const auto table = read_csv(text, error);
  if (!table) return {{}, error};
  const auto place = [&](std::string_view key) -> int {
    for (const auto& [f, column] : mapping.fields) {
      if (f == key) return column_of(*table, {column});
    }
    return -1;
  };
  for (const auto& [f, column] : mapping.fields) {
    if (column_of(*table, {column}) < 0) {
      std::string found;
      for (const std::string& h : table->header) found += (found.empty() ? "" : ", ") + h;
      return {{}, "linha 1: a coluna \"" + column + "\" (" + f + ") não está no arquivo; as colunas são: " + found};
    }
  }
  const int name = place("nome"), social = place("nome_social"), group = place("turma"), id = place("id"),
            year = place("ano"), grade = place("serie"), birth = place("nascimento");
  if (name < 0 && social < 0) return {{}, "--colunas: falta nome=COLUNA"};
  ImportedExport data;
  data.source = "CSV (colunas dadas)";
  data.dropped = unused_columns(*table, {name, social, group, id, year, grade, birth});
  for (const CsvRecord& r : table->rows) {
    ImportedStudent s;
    s.line = r.line;
    if (!field(r, id).empty()) {
      const std::string value = field(r, id);
      // An id that already says its kind ("inep:...") is kept as it is.
      if (const auto ra = ra_id(value)) {
        s.id = *ra;
      } else {
        s.id = value.find(':') != std::string::npos ? value : id_with_kind(value, "escola");
      }
    }
    s.social = !field(r, social).empty();
    s.name = s.social ? field(r, social) : field(r, name);
    s.group = field(r, group);
    s.year = field(r, year);
    s.grade = field(r, grade);
    s.birth_year = year_of_birth(field(r, birth));
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

namespace {
ImportRead read_text_export(std::string_view bytes, const std::optional<ColumnMapping>& mapping);
}  // namespace

ImportRead read_export(std::string_view bytes, const std::optional<ColumnMapping>& mapping) {
  if (bytes.starts_with("PK\x03\x04")) return read_oneroster(bytes);
  const ImportText text = import_text(bytes);
  if (text.problem) return {{}, *text.problem};
  ImportRead read = read_text_export(text.text, mapping);
  if (text.notice && !read.error) read.data.notices.push_back(*text.notice);
  return read;
}

namespace {

ImportRead read_text_export(std::string_view bytes, const std::optional<ColumnMapping>& mapping) {
  if (bytes.size() >= 3 && std::isdigit(static_cast<unsigned char>(bytes[0])) &&
      std::isdigit(static_cast<unsigned char>(bytes[1])) && bytes[2] == '|')
    return read_educacenso(bytes);
  if (mapping) return read_mapped_csv(bytes, *mapping);
  std::string error;
  const auto table = read_csv(bytes, error);
  if (!table) return {{}, error};
  if (has(*table, {"Nome"}) && has(*table, {"Turma"}) &&
      (has(*table, {"ID Aluno"}) || has(*table, {"Código INEP (Aluno)"})))
    return read_ieducar(bytes);
  if (has(*table, {"RA"}) && has(*table, {"Nome do Aluno", "Nome"})) return read_sed(bytes);
  if (has(*table, {"username"}) && has(*table, {"firstname"}) && has(*table, {"lastname"})) return read_moodle(bytes);
  if (has(*table, {"First Name [Required]"}) && has(*table, {"Last Name [Required]"}) &&
      has(*table, {"Org Unit Path [Required]"}))
    return read_google(bytes);
  std::string found;
  for (const std::string& h : table->header) found += (found.empty() ? "" : ", ") + h;
  std::string missing;
  for (const char* wanted : {"nome", "turma", "id"}) {
    if (!has(*table, {wanted})) missing += (missing.empty() ? "" : ", ") + std::string(wanted);
  }
  return {{},
          "linha 1: não é uma exportação conhecida (i-Educar, Educacenso, SED, OneRoster, Moodle, Google Workspace). "
          "Colunas encontradas: " +
              found + (missing.empty() ? "" : "; faltam: " + missing) +
              ". Diga quais usar com --colunas nome=COLUNA,turma=COLUNA,id=COLUNA"};
}

}  // namespace

}  // namespace voctest::school
