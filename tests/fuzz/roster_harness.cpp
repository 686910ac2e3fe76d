#include "tests/fuzz/roster_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "school/roster.h"

using namespace voctest::school;

namespace {

void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

bool inside(std::string_view part, const Roster& roster) {
  if (part.empty()) return true;
  const auto within = [&](std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
  };
  return within(roster.storage->text) || within(roster.storage->extra);
}

int line_of(const std::string& problem) {
  const std::size_t at = problem.find(", linha ");
  return at == std::string::npos ? 0 : std::atoi(problem.c_str() + at + 8);
}

}  // namespace

void run_roster_input(std::string_view bytes) {
  const Roster roster = parse_roster(std::string(bytes));
  if (!roster.storage) broken("a roster owns its text");
  if (roster.by_archive.size() != roster.rows.size()) broken("every row is indexed");
  int last_line = 0;
  for (const RosterRow& row : roster.rows) {
    if (row.archive().empty()) broken("a row has an archive");
    for (std::string_view part : {row.archive(), row.name(), row.group(), row.year(), row.notes(), row.id()}) {
      if (!inside(part, roster)) broken("a row's text is the roster's own");
    }
    if (row.line() <= last_line) broken("rows in file order");
    last_line = row.line();
    const RosterRow* found = find_row(roster, row.archive());
    if (found != &row) broken("each row is found by its archive");
  }
  last_line = 0;
  for (const std::string& problem : roster.problems) {
    const int line = line_of(problem);
    if (line < last_line) broken("problems in file order");
    last_line = line;
  }
  if (!roster.clean() || roster.columns == 0) return;
  if (!roster.rows.empty()) {
    const std::string first = archive_key(roster.rows.front().archive());
    const Roster fewer = parse_roster(roster_without_rows(bytes, roster, {&roster.rows.front()}));
    // Taking out the only lines that were not UTF-8 may change the guess of
    // a file that mixes both: then the rest is read otherwise, as it should.
    if (fewer.cp1252 == roster.cp1252) {
      if (!fewer.clean() || fewer.rows.size() + 1 != roster.rows.size()) broken("a row taken out takes no other");
      if (find_row(fewer, first)) broken("a row taken out is gone");
    }
  }
  const std::string name = "novo-aluno-acrescentado";
  if (find_row(roster, name)) return;
  const RosterAddition added = roster_with_rows(bytes, roster, {name});
  if (added.added.size() != 1) broken("a plain name can always be written");
  const Roster again = parse_roster(added.bytes);
  if (!again.clean()) broken("a row added to a clean roster leaves it clean");
  if (again.rows.size() != roster.rows.size() + 1 || !find_row(again, name)) broken("the added row reads back");
}
