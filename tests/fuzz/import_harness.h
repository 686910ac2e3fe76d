#pragma once

#include <string_view>

// The importer on any bytes, for the libFuzzer target and the replay test:
// the export read as its shape says (and as a CSV with a mapping of its
// columns), then planned against a small roster and written into it.
// Aborts when a promise breaks: a student read without a name, an id twice,
// a new row's archive not ASCII or longer than 8, or a roster written from
// the plan that does not read back cleanly with its old rows' bytes and the
// new rows.
void run_import_input(std::string_view bytes);
