// The school-management systems' exports of students: i-Educar's CSV, the
// SED lists of São Paulo, and the Educacenso migration file.

#include <map>

#include "base/text.h"
#include "import_common.h"
#include "school/roster_import.h"

namespace voctest::school {

using namespace import_detail;
using base::trimmed;

namespace {

std::vector<std::string> split_pipes(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = line.find('|', from);
    fields.emplace_back(trimmed(line.substr(from, bar - from)));
    if (bar == std::string_view::npos) return fields;
    from = bar + 1;
  }
}

std::string at(const std::vector<std::string>& fields, std::size_t k) { return k < fields.size() ? fields[k] : ""; }

}  // namespace

ImportRead read_ieducar(std::string_view text) {
  std::string error;
  const auto table = read_csv(text, error);
  if (!table) return {{}, error};
  const int id = column_of(*table, {"ID Aluno"});
  const int inep = column_of(*table, {"Código INEP (Aluno)", "Código INEP"});
  const int ra = column_of(*table, {"Código da Rede Estadual (RA)"});
  const int name = column_of(*table, {"Nome", "Nome do aluno"});
  const int social = column_of(*table, {"Nome social e/ou afetivo", "Nome social"});
  const int birth = column_of(*table, {"Data de nascimento"});
  const int group = column_of(*table, {"Turma"});
  const int grade = column_of(*table, {"Série"});
  const int year = column_of(*table, {"Ano"});
  ImportedExport data;
  data.source = "i-Educar";
  data.dropped = unused_columns(*table, {id, inep, ra, name, social, birth, group, grade, year});
  for (const CsvRecord& r : table->rows) {
    ImportedStudent s;
    s.line = r.line;
    // The national code first: it follows the student from school to school.
    if (const std::string code = field(r, inep); code.size() == 12) {
      s.id = "inep:" + code;
    } else if (const auto state = ra_id(field(r, ra))) {
      s.id = *state;
    } else if (!field(r, id).empty()) {
      s.id = "ieducar:" + field(r, id);
    }
    s.social = !field(r, social).empty();
    s.name = s.social ? field(r, social) : field(r, name);
    s.group = field(r, group);
    s.grade = field(r, grade);
    s.year = field(r, year);
    s.birth_year = year_of_birth(field(r, birth));
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

ImportRead read_sed(std::string_view text) {
  std::string error;
  const auto table = read_csv(text, error);
  if (!table) return {{}, error};
  const int ra = column_of(*table, {"RA"});
  const int digit = column_of(*table, {"Dig. RA", "Dig RA", "Dígito RA", "Dígito do RA"});
  const int state = column_of(*table, {"UF RA", "UF do RA"});
  const int name = column_of(*table, {"Nome do Aluno", "Nome"});
  const int social = column_of(*table, {"Nome Social"});
  const int birth = column_of(*table, {"Data de Nascimento"});
  const int group = column_of(*table, {"Turma", "Classe"});
  const int grade = column_of(*table, {"Série", "Ano/Série"});
  ImportedExport data;
  data.source = "SED (São Paulo)";
  data.dropped = unused_columns(*table, {ra, digit, state, name, social, birth, group, grade});
  for (const CsvRecord& r : table->rows) {
    ImportedStudent s;
    s.line = r.line;
    const auto id = ra_id(field(r, ra), field(r, digit), field(r, state));
    if (!id) {
      return {{},
              "linha " + std::to_string(r.line) + ": RA \"" + field(r, ra) +
                  "\" não é um RA com dígito e estado (000123456789-0/SP)"};
    }
    s.id = *id;
    s.social = !field(r, social).empty();
    s.name = s.social ? field(r, social) : field(r, name);
    s.group = field(r, group);
    s.grade = field(r, grade);
    s.birth_year = year_of_birth(field(r, birth));
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

ImportRead read_educacenso(std::string_view text) {
  struct Person {
    int line = 0;
    std::string inep, own, name, birth;
  };
  std::map<std::string, std::string> class_names;  // by the class's own code and by its INEP code
  std::map<std::string, Person> people;            // by the person's own code
  struct Enrolment {
    int line = 0;
    std::string person, inep, group_own, group_inep;
  };
  std::vector<Enrolment> enrolments;
  std::optional<int> census_year;
  int line = 0;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(from, end - from);
    from = end + 1;
    ++line;
    if (trimmed(raw).empty()) continue;
    const std::vector<std::string> f = split_pipes(raw);
    const std::string& kind = f[0];
    if (kind == "00") {
      // The census year is the year its school year begins (field 4, dd/mm/aaaa).
      census_year = year_of_birth(at(f, 3));
      if (!census_year)
        return {{}, "linha " + std::to_string(line) + ": registro 00 sem a data de início do ano letivo"};
      if (*census_year != kEducacensoLayoutYear)
        return {{},
                "linha " + std::to_string(line) + ": arquivo do Educacenso de " + std::to_string(*census_year) +
                    "; este programa lê o leiaute de " + std::to_string(kEducacensoLayoutYear) +
                    ", e o de outro ano muda os campos: exporte-o no leiaute de " +
                    std::to_string(kEducacensoLayoutYear)};
    } else if (kind == "20") {
      if (f.size() < 5) return {{}, "linha " + std::to_string(line) + ": registro 20 com menos de 5 campos"};
      if (!f[2].empty()) class_names[f[2]] = f[4];
      if (!f[3].empty()) class_names["inep:" + f[3]] = f[4];
    } else if (kind == "30") {
      if (f.size() < 7) return {{}, "linha " + std::to_string(line) + ": registro 30 com menos de 7 campos"};
      people[f[2]] = {line, f[3], f[2], f[5], f[6]};
    } else if (kind == "60") {
      if (f.size() < 6) return {{}, "linha " + std::to_string(line) + ": registro 60 com menos de 6 campos"};
      enrolments.push_back({line, f[2], f[3], f[4], f[5]});
    } else if (kind.size() != 2 || kind.find_first_not_of("0123456789") != std::string::npos) {
      return {{}, "linha " + std::to_string(line) + ": não é um registro do Educacenso (tipo \"" + kind + "\")"};
    }
  }
  if (!census_year) return {{}, "linha 1: falta o registro 00 da escola"};
  ImportedExport data;
  data.source = "Educacenso (leiaute " + std::to_string(kEducacensoLayoutYear) + ")";
  data.dropped = {
      "CPF",           "filiação",     "sexo",     "cor/raça",
      "nacionalidade", "deficiências", "endereço", "e os demais campos dos registros 00, 10, 30, 40, 50 e 60"};
  for (const Enrolment& e : enrolments) {
    const auto person = people.find(e.person);
    if (person == people.end())
      return {
          {},
          "linha " + std::to_string(e.line) + ": matrícula de uma pessoa sem registro 30 (código " + e.person + ")"};
    ImportedStudent s;
    s.line = e.line;
    const std::string inep = !e.inep.empty() ? e.inep : person->second.inep;
    s.id = !inep.empty() ? id_with_kind(inep, "educacenso") : "educacenso:" + e.person;
    s.name = person->second.name;
    auto group = class_names.find(e.group_own);
    if (group == class_names.end()) group = class_names.find("inep:" + e.group_inep);
    if (group == class_names.end())
      return {
          {},
          "linha " + std::to_string(e.line) + ": matrícula numa turma sem registro 20 (código " + e.group_own + ")"};
    s.group = group->second;
    s.year = std::to_string(*census_year);
    s.birth_year = year_of_birth(person->second.birth);
    data.students.push_back(std::move(s));
  }
  return finished(std::move(data));
}

}  // namespace voctest::school
