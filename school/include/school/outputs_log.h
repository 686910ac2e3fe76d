#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::school {

// Where the students' data went: a line for every file the tool writes
// with students' data, in the class's `.tarvelin/saidas.jsonl` (tool_state.h,
// 0600), only ever appended:
//
//   {"hora":"2026-12-25T09:30:00-03:00","caminho":"/escola/2026/turma.csv",
//    "sha256":"…","subcomando":"exporta","alunos":["p3f…","p91…"]}
//
// Students are their keyed pseudonyms under the class's key (pseudonym.h),
// never names or row numbers: rows shift, and a name erased from the
// roster must not stay behind in the log. The standard output is "-".
struct OutputEntry {
  std::string time;  // ISO 8601 with the local offset
  std::string path;  // absolute, or "-"
  std::string sha256;
  std::string subcommand;
  std::vector<std::string> students;  // pseudonyms
};

std::string output_entry_line(const OutputEntry& entry);

// Appends one line (the state directory made 0700 when missing). Throws
// std::system_error.
void append_output_entry(const std::filesystem::path& class_dir, const OutputEntry& entry);

// Logs `file` (or "-"), with the hash of its bytes, as written by
// `subcommand` for the students `student_keys` (roster.h student_key), each
// logged as its pseudonym under the class's key, sorted and once. Throws
// std::system_error or std::runtime_error.
void log_output(const std::filesystem::path& class_dir, const std::filesystem::path& file, const std::string& sha256,
                const std::string& subcommand, const std::vector<std::string>& student_keys);

// The entries logged, oldest first; lines that cannot be read are skipped.
std::vector<OutputEntry> read_outputs_log(const std::filesystem::path& class_dir);

// Now as the log writes it: "2026-12-25T09:30:00-03:00".
std::string local_time_text();
std::string local_time_text(std::time_t when);

}  // namespace voctest::school
