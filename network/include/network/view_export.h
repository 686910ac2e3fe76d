#pragma once

// A view of the network's page as the person takes it away or sees it
// drawn: each table as CSV, the whole view as an xlsx workbook (a sheet per
// table, the shown counts as numbers), and a table's shares as an SVG bar
// chart that says every figure in words, so that it reads without colour.
// All carry the view's suppression as it is: a hidden cell is the same
// text ("menos de 10", "oculto") everywhere.

#include <string>

#include "network/views.h"

namespace voctest::network {

// RFC 4180, CRLF, every field quoted; the first line the columns.
std::string table_csv(const ViewTable& table);

// The workbook's bytes; throws std::runtime_error when it cannot be made.
std::string view_xlsx(const View& view);

// The chart of a table's "Parte do grupo" (and "Parte no grupo acima"),
// empty for a table without shares. `id` makes the element ids unique.
std::string table_svg(const ViewTable& table);

}  // namespace voctest::network
