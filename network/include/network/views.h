#pragma once

// The figures of the network's page for one group (the network, a DRE, a
// school or a class, optionally one sex and one grade, in one year), each
// against the group above it, read from the summary tables as the
// connection's role. Every count that stands for fewer students than the
// threshold is suppressed (network/suppression.h), and so is the sibling
// cell that would give it away by difference: for each category, the group
// and its siblings are a breakdown of the group above.

#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "network/suppression.h"

namespace voctest::network {

// Which group; empty (0) parts are not narrowed. `school` wins over `dre`.
struct Scope {
  int year = 0;  // 0: the newest year with tests
  std::string dre, school, group, grade;
  int sex = 0;  // 1 boys, 2 girls
};

// One cell: a count with its suppression, or a text (a share, a label).
struct Cell {
  std::string text;
  std::optional<long> number;   // the value when it is shown as a number
  std::optional<double> share;  // 0..1, for the charts, when shown
};

struct ViewTable {
  std::string id;       // for the CSV's and the spreadsheet's names: "profissoes", ...
  std::string caption;  // what the table shows
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  // the first cell names the row
  std::vector<std::string> links;       // per row: the query of its own view, or empty
};

struct View {
  Scope scope;                     // the year filled in
  std::string title, above_title;  // above_title empty at the top
  CountNode total;                 // the group's tests, suppressed
  std::vector<ViewTable> tables;
};

View build_view(pqxx::connection& c, Scope scope, int threshold = kDefaultThreshold);

// The share as the page writes it: "45,0 %".
std::string share_text(long part, long whole);

}  // namespace voctest::network
