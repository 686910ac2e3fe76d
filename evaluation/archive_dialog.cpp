/*
 * Lets the user list, delete and reopen saved tests. Each pass of the dialog's loop takes a name,
 * completes its extension, counts the records from the file's length and reads them into a copy of
 * the state's arrays. The copy replaces the arrays only once the damage check finds nothing; a
 * missing or damaged archive shows a message, waits for a key and starts the loop again.
 */
#include "evaluation/archive_dialog.h"

#include <algorithm>
#include <string>

#include "base/cp850.h"
#include "base/number_format.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "common/state_file.h"
#include "evaluation/evaluation_state.h"
#include "scoring/archive_check.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace scoring;

namespace {

struct ArchiveTexts {
  std::string list_question = cp850("Deseja Relação dos Testes Arquivados S/N?");
  std::string missing = cp850("  Não existe o Arquivo  ");
  std::string damaged = cp850("  Arquivo danificado, não pode ser aberto  ");
};

// Built at the first call and kept, so the conversion to code page 850 runs once.
const ArchiveTexts& texts() {
  static const ArchiveTexts t;
  return t;
}

// The comparison is exact, letter case included: a name ending in the extension in another case
// gets it appended again.
std::string with_extension(const std::string& name) {
  if (name.size() >= kArchiveExtension.size() &&
      name.compare(name.size() - kArchiveExtension.size(), kArchiveExtension.size(), kArchiveExtension) == 0)
    return name;
  return name + std::string(kArchiveExtension);
}

// Records in the archive, 0 when it is missing or too short to hold one.
// Only looks: a missing archive is not created, a short one is kept.
int archive_records(const Console& console, const std::string& name) {
  const DataDirectory& dir = console.data_directory();
  if (!dir.exists(name)) return 0;
  const float length = static_cast<float>(dir.length(name));
  // One byte is taken off before dividing: with records of L bytes, a file of 3L + 1 bytes counts
  // as 3. The clamp keeps the count within what the arrays are read for, and turns an empty file's
  // negative length into 0.
  return std::clamp(round_to_int((length - 1) / static_cast<float>(kRecordLength)), 0, kProfessions);
}

// Deletes only on S; any other key returns with the file untouched. The extension is added after
// the confirmation, so the question shows the name as typed.
void delete_archive(Console& console, EvaluationState& state, std::string& doomed) {
  console.print_line();
  console.tone(1000, 1);
  console.tab_to(3);
  console.print_text("Qual Arquivo deseja eliminar?");
  doomed = console.input_text("");
  console.set_colour(kMagenta);
  console.print_line();
  console.tone(2000, 1);
  console.tab_to(3);
  console.print_text("Confirma?  Eliminar: ");
  console.print_text(doomed);
  console.print_text("     S/N?");
  state.last_key = console.wait_for_key();
  if (!is_key(state.last_key, 'S')) return;
  doomed = with_extension(doomed);
  console.delete_file(doomed);
  console.print_line();
}

}  // namespace

// Returns only with a checked archive loaded into the state; every other outcome repeats the loop
// or leaves through the console.
void archive_dialog(Console& console, EvaluationState& state) {
  std::string name;
  std::string doomed;
  for (;;) {
    console.set_colour(kBlue, kWhite);
    console.print_line();
    console.tone(5000, 1);
    console.tab_to(3);
    console.print_line(texts().list_question);
    // Tests the key left by an earlier step, such as Esc at the delete confirmation, before a new
    // one is read.
    if (state.last_key == kEsc) leave_program(console, LeaveBeep::none);

    state.last_key = console.wait_for_key();
    if (is_key(state.last_key, 'N')) console.run_program("tarvelin");
    if (is_key(state.last_key, 'S')) {
      console.tone(1000, 1);
      console.tone(5000, 1);
      console.print_line();
      console.print_line("  Relacao dos Arquivos existentes:");
      console.set_colour(kRed);
      console.print_text("  ");
      console.list_files("*" + std::string(kArchiveExtension));
      console.tone(5000, 1);
      console.print_line();
      console.set_colour(kBlue);
      console.print_text("  Qual  Arquivo Deseja (*: Eliminar)?   ");
      name = console.input_text("");
      if (name.empty()) leave_program(console, LeaveBeep::after_clear);
      if (name == "*") {
        delete_archive(console, state, doomed);
        continue;
      }
      console.print_line();
      name = with_extension(name);
    }
    // Any other key reopens the name typed earlier in this dialog.
    console.print_line();
    console.tone(1000, 1);

    const int records = archive_records(console, name);
    if (records == 0) {
      console.set_colour(kBlack + kBlink);
      console.tone(1000, 3);
      console.print_text(texts().missing);
      console.print_line(name);
      console.wait_for_key();
      console.print_line();
      continue;
    }
    // Read aside first: a damaged archive leaves the test in memory alone.
    StateArrays test = state.arrays;
    read_records(console, test, records, name);
    // The file's length is checked along with the contents, since the record count was rounded and
    // clamped and so cannot show a length that does not fit.
    if (const auto damage = find_archive_damage(test, console.data_directory().length(name))) {
      console.set_colour(kBlack + kBlink);
      console.tone(1000, 3);
      console.print_text(texts().damaged);
      console.print_line(name);
      console.print_text("  ");
      console.print_line(cp850(damage->reason));
      console.wait_for_key();
      console.print_line();
      continue;
    }
    // The state changes only from here on. The arrays go first because the study grade is then
    // read out of them.
    state.arrays = std::move(test);
    state.reopened_from = name;
    state.study_grade = state.rating(kStudyGradeSlot);
    state.archive_name = name;
    state.mode_text = "-Cap-";
    return;
  }
}

}  // namespace voctest::evaluation
