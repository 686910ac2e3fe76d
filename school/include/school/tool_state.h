#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voctest::school {

// The tool's own state for a class directory: one hidden directory
// `.tarvelin/` (0700) beside the archives and the roster, so that one
// erasure or one backup finds everything the tool and the lab keep about
// the class. A class directory whose parent already has one (years kept as
// DIR/2025/, DIR/2026/) is served by the parent's.
//
// What lives there, each file readable by its owner alone (0600):
namespace tool_state {
inline constexpr std::string_view kDirectoryName = ".tarvelin";
inline constexpr std::string_view kCodes = "codigos.json";          // the lab's codes, as hashes
inline constexpr std::string_view kSittings = "sessoes.jsonl";      // the lab's record of sittings
inline constexpr std::string_view kSessions = "sessoes";            // the private directories of the lab's rings
inline constexpr std::string_view kFormAnswers = "formulario";      // the accessible form's answers under way
inline constexpr std::string_view kProgress = "progresso";          // each ring's keys and questions, to resume
inline constexpr std::string_view kLabLocks = "salas";              // one lock per class a running tarvelin-sala serves
inline constexpr std::string_view kSettings = "configuracao.json";  // the class's settings
inline constexpr std::string_view kOutputsLog = "saidas.jsonl";     // every file written with students' data
inline constexpr std::string_view kPseudonymKey = "chave-pseudonimo";
inline constexpr std::string_view kAudit = "auditoria.jsonl";  // what was erased, never by name
inline constexpr std::string_view kJournal = "diario.json";    // an erasure under way
// Beside each directory of kSessions, a note DIR.json naming the student
// whose session it is ({"aluno": ARCHIVE KEY, ...}), so that the lab
// collects what a killed server left and an erasure finds the sessions.
inline constexpr std::string_view kSessionNoteSuffix = ".json";
}  // namespace tool_state

// The file of `folder` (kFormAnswers, kProgress) in `state_dir` that holds
// one student's data (`student`: the roster row's key), named by the key's
// bytes in hex so that a roster's name never becomes a path of its own.
std::filesystem::path student_state_file(const std::filesystem::path& state_dir, std::string_view folder,
                                         std::string_view student, std::string_view extension);
// The student whose file `file` is (its name as student_state_file makes
// it); nothing for a name it does not make.
std::optional<std::string> student_from_state_file(const std::filesystem::path& file);

// Whether a directory's name is a school year ("2026", "2026-2027",
// "2026_2027"): the layout of one directory per year under the school's.
bool is_year_directory_name(std::string_view name);

// The state directory that serves `class_dir`, without creating it: its
// own when it has one, else its parent's when the parent has one or
// `class_dir` is named as a year (so that the first run in DIR/2025/ makes
// DIR/.tarvelin/, which DIR/2026/ then shares).
std::filesystem::path tool_state_directory(const std::filesystem::path& class_dir);

// The same, made (0700) when it is not there yet; an existing one keeps its
// mode. Throws std::system_error when it cannot be made, or when the name is
// held by something that is not a directory of ours (a link, a file).
std::filesystem::path open_tool_state_directory(const std::filesystem::path& class_dir);

// The mode a file the tool writes with students' data gets: an existing
// regular file of ours keeps its own, anything else is made 0600.
mode_t private_file_mode(const std::filesystem::path& file);

// Makes `dir` and its missing parents, each new one 0700 (output that holds
// students' data goes there); existing ones keep their mode. Throws
// std::system_error.
void make_private_directories(const std::filesystem::path& dir);

// Writes `content` whole or not at all to `file` (0600 when new; an existing
// file keeps its mode). Throws std::system_error.
void write_private_file(const std::filesystem::path& file, std::string_view content);

// Appends one line (a newline is added) to `file`, made 0600 when new, in one
// write(2) of O_APPEND, so that lines of two writers never interleave.
// Throws std::system_error.
void append_private_line(const std::filesystem::path& file, std::string_view line);

}  // namespace voctest::school
