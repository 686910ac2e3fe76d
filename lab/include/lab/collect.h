#pragma once

// Results to the class, nothing lost: the archives a ring saves are copied
// into the class directory under the roster's `arquivo` name, never over an
// archive that is there, and each sitting is written down in the lab's
// record of sittings (DIR/.tarvelin/sessoes.jsonl, append-only).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::lab {

// The first free name for `base` ("ana9a") in `class_dir`: "ana9a.krk",
// then "ana9a-2.krk", "ana9a-3.krk" ...; with `suffix` ("auto"):
// "ana9a-auto.krk", "ana9a-auto-2.krk" ... A name is taken when any file
// of the directory has it, case aside (as the programs match names).
std::string free_archive_name(const std::filesystem::path& class_dir, std::string_view base,
                              std::string_view suffix = "");

// Writes `bytes` into `class_dir` under the first free name (0600, through
// the atomic replace, never over a file that is there) and returns the
// name. Throws std::system_error.
std::string collect_archive(const std::filesystem::path& class_dir, std::string_view base, std::string_view bytes,
                            std::string_view suffix = "");

// Does the name end in ".krk", in any case?
bool is_archive_file_name(std::string_view name);

// Is `bytes` an archive the evaluation wrote (its length and a plausible
// content), and not some other file saved under ".krk"?
bool looks_like_archive(std::string_view bytes);

// The archive of a state file whose questionnaire is complete (stage 2 or
// later), scored from its answers in Capacity mode as the evaluation's
// first save after its scoring run writes it; nothing when the
// questionnaire is unfinished or the file is not a state file.
std::optional<std::string> automatic_archive(std::string_view state_file);

// Do the two hold the same answers (slots 1..180, sex, school level and
// study grade)? A state file and the archive saved from it do.
bool same_answers(std::string_view a, std::string_view b);

// One line of the record of sittings.
struct Sitting {
  std::string student;  // the roster row's key (its `arquivo`, without ".krk", as matched)
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  std::string ending;                 // "saiu", "professor", "espera", "servidor"
  std::vector<std::string> archives;  // names in the class directory, oldest first
  std::string version = "terminal";
};
std::string sitting_line(const Sitting& sitting);  // one JSON object, no newline
std::optional<Sitting> parse_sitting_line(std::string_view line);
// Appends to DIR/.tarvelin/sessoes.jsonl (0600). Throws std::system_error.
void record_sitting(const std::filesystem::path& class_dir, const Sitting& sitting);
// Several at once, in one write and one sync (a stop ends many rings).
void record_sittings(const std::filesystem::path& class_dir, const std::vector<Sitting>& sittings);
// The sittings recorded, oldest first; lines that cannot be read are skipped.
std::vector<Sitting> read_sittings(const std::filesystem::path& class_dir);

}  // namespace voctest::lab
