#include "common/state_file.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/state_record.h"
#include "common/console.h"

namespace voctest::common {

using namespace base;

namespace {

// Why the program ended without a test, until main has said it. The one
// piece of state that outlives the program body: main needs it after the
// terminal is given back.
std::optional<std::string>& reason_without_test() {
  static std::optional<std::string> reason;
  return reason;
}

}  // namespace

void write_records(Console& console, const StateArrays& state, int n, std::string_view file_name) {
  // No empty file is created first: the file appears at close, whole, or
  // not at all when the write fails.
  console.open_random(1, file_name, kRecordLength);
  for (int i = 1; i <= n; ++i) console.write_record(1, i, record_of(state, i));
  console.close_channel(1);
}

void read_records(Console& console, StateArrays& state, int count, std::string_view file_name) {
  console.open_random(1, file_name, kRecordLength);
  for (int i = 1; i <= count && i <= state.size(); ++i) {
    DecodedRecord r = decode_record(console.read_record(1, i));
    if (i <= kRatingSlots) state.rating[i] = r.rating;
    state.entry[i] = std::move(r.entry);
    state.ranking[i] = r.ranking;
    state.score[i] = r.score;
  }
  console.close_channel(1);
}

void write_state_file(Console& console, const StateArrays& state, int n) {
  write_records(console, state, n, kStateFileName);
}

float read_state_file(Console& console, StateArrays& state) {
  read_records(console, state, kProfessions, kStateFileName);
  return state.rating[kStudyGradeSlot];
}

void end_without_test(Console& console, std::string_view damage) {
  if (!damage.empty()) {
    reason_without_test() = "o arquivo pro.dat está danificado: " + std::string(damage);
    console.end_program();
  }
  bool there = false;
  try {
    there = console.data_directory().exists(kStateFileName);
  } catch (const ConsoleError&) {
  }
  reason_without_test() =
      there ? "o arquivo pro.dat não traz um teste para este programa" : "não existe o arquivo pro.dat";
  console.end_program();
}

int exit_status_after(int status, std::string_view program) {
  std::optional<std::string>& reason = reason_without_test();
  if (!reason) return status;
  std::fprintf(stderr, "%.*s: %s; o teste começa com tarvelin\n", static_cast<int>(program.size()), program.data(),
               reason->c_str());
  reason.reset();
  return 1;
}

}  // namespace voctest::common
