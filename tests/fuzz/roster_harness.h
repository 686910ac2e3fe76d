#pragma once

#include <string_view>

// The roster's reader on any bytes, for the libFuzzer target and the replay
// test. Aborts when what it read breaks a promise of the reader: a row
// without an archive, a row's text outside the roster's own storage, an
// archive its own index cannot find, problems out of file order, or a clean
// roster that no longer reads cleanly (with every row kept) after `alunos`
// added a row to it, or after its first row was taken out.
void run_roster_input(std::string_view bytes);
