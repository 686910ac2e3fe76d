/*
 * Writes the test in memory either to a named archive or to the state file, depending on run stage
 * and mode. save_routine first settles the study grade and then picks the target. For an archive,
 * write_archive keeps asking until a name is written, left empty or given up with Esc. A
 * ConsoleError on either path becomes a SaveFailure that carries the file name.
 */
#include "evaluation/save_routine.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/cp850.h"
#include "base/errors.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "common/state_file.h"
#include "evaluation/evaluation_state.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;

namespace {

constexpr std::size_t kArchiveNameLength = 8;

// other_name asks for a name again; back_to_results gives up the save without writing.
enum class Overwrite { yes, other_name, back_to_results };

// The same file on disk as the archive the test was reopened from.
bool is_reopened_archive(const Console& console, const EvaluationState& state, const std::string& file) {
  // A test that came from the state file has no archive of its own, so any existing file leads to
  // the question.
  if (state.reopened_from.empty()) return false;
  const DataDirectory& dir = console.data_directory();
  return dir.resolve(state.reopened_from) == dir.resolve(file);
}

Overwrite ask_overwrite(Console& console, EvaluationState& state, const std::string& name_on_disk) {
  static const std::string question_start = cp850("Já Existe o Arquivo ");
  console.tone(4000, 1);
  console.print_line();
  console.move_cursor(std::nullopt, 5);
  console.print_text(question_start);
  console.print_text(name_on_disk);
  console.print_text("     Substituir S/N?");
  // Keys other than S, N and Esc are ignored, so a stray key cannot replace an archive.
  for (;;) {
    state.last_key = console.wait_for_key();
    if (is_key(state.last_key, 'S')) return Overwrite::yes;
    if (is_key(state.last_key, 'N')) return Overwrite::other_name;
    if (state.last_key == kEsc) return Overwrite::back_to_results;
  }
}

void write_archive(Console& console, EvaluationState& state) {
  for (;;) {
    console.set_colour(kRed, kWhite);
    console.tone(4000, 1);
    console.print_line();
    console.print_line();
    console.move_cursor(std::nullopt, 5);
    console.print_text("Deseja Arquivar em Qual Nome: ");
    std::string name = console.input_text("");
    if (name.empty()) return;
    // Cut before the extension is added and before the name is checked: "PROFISSAO" becomes
    // "PROFISSA".
    if (name.size() > kArchiveNameLength) name.resize(kArchiveNameLength);
    const std::string file = name + std::string(kArchiveExtension);
    try {
      // Thrown inside the try, so a refused name reaches the caller as a SaveFailure just as a
      // failed write does.
      if (!archive_name_allowed(name)) throw ConsoleError(error::bad_file_name);
      const std::optional<std::string> existing = console.data_directory().name_on_disk(file);
      if (existing && !is_reopened_archive(console, state, file)) {
        const Overwrite answer = ask_overwrite(console, state, *existing);
        if (answer == Overwrite::other_name) continue;
        if (answer == Overwrite::back_to_results) return;
      }
      write_records(console, state.arrays, kProfessions, file);
    } catch (const ConsoleError& e) {
      throw SaveFailure(e, file);
    }
    return;
  }
}

}  // namespace

bool archive_name_allowed(std::string_view name) {
  if (name == "." || name == ".." || name.starts_with('*')) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, accented code page 850 letters are negative and would pass for control
    // characters: 0x87 would be -121, below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

void save_routine(Console& console, EvaluationState& state) {
  // Has to precede the copy into the rating slot, or the 9 that a Will-mode run works with would
  // be stored as the student's grade.
  if (state.will_mode == 1) state.study_grade = state.saved_grade;
  state.rating(kStudyGradeSlot) = state.study_grade;

  if (state.run_stage() >= 3 && state.will_mode != 1) {
    write_archive(console, state);
    return;
  }

  // A Will-mode run and an interrupted run go to the state file instead.
  state.run_stage() = 3;
  try {
    write_state_file(console, state.arrays, kProfessions);
  } catch (const ConsoleError& e) {
    throw SaveFailure(e, kStateFileName);
  }
}

}  // namespace voctest::evaluation
