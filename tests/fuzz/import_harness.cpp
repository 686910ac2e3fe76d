#include "tests/fuzz/import_harness.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "school/roster.h"
#include "school/roster_import.h"

using namespace voctest::school;

namespace {

void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

constexpr std::string_view kRoster =
    "arquivo;nome;turma;observacoes\r\nigor9a;Igor Reis;9A;\"duas\r\nlinhas\"\r\nbia9a;Bia;9A;\r\n";

void check(const ImportRead& read) {
  if (read.error) {
    if (!read.data.students.empty()) broken("an error leaves no students");
    return;
  }
  std::set<std::string> ids;
  for (const ImportedStudent& s : read.data.students) {
    if (s.name.empty()) broken("a student has a name");
    if (!s.id.empty() && !ids.insert(s.id).second) broken("an id once");
    if (s.birth_year && (*s.birth_year < 1900 || *s.birth_year > 2200)) broken("a year of birth is a year");
  }
  const Roster roster = parse_roster(std::string(kRoster));
  const ImportPlan plan = plan_import(roster, read.data, {"igor9a-auto.krk"}, {});
  plan_lines(plan);
  std::size_t added = 0;
  for (const PlannedRow& p : plan.rows) {
    if (p.row) continue;
    ++added;
    if (p.archive.empty() || p.archive.size() > 8) broken("a new archive has 1 to 8 characters");
    for (const char c : p.archive) {
      if (static_cast<unsigned char>(c) >= 0x80 || c == '/' || c == '.') broken("a new archive is a plain ASCII name");
    }
  }
  std::string error;
  const auto written = roster_with_import(kRoster, roster, plan, error);
  if (!written) return;  // a name the file's encoding cannot hold
  const Roster again = parse_roster(*written);
  if (!again.clean()) broken("the roster written reads cleanly");
  if (again.rows.size() != roster.rows.size() + added) broken("every old row stays and every new row is there");
  if (again.rows[1].archive() != "bia9a" && plan.rows.empty()) broken("an untouched roster stays as it was");
}

}  // namespace

void run_import_input(std::string_view bytes) {
  check(read_export(bytes, std::nullopt));
  std::string error;
  const auto mapping = parse_column_mapping("nome=Nome,turma=Turma,id=Id,nascimento=Nascimento", error);
  check(read_export(bytes, mapping));
}
