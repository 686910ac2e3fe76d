#pragma once

#include <filesystem>
#include <string_view>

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
inline constexpr std::string_view kSettings = "configuracao.json";  // the class's settings
inline constexpr std::string_view kOutputsLog = "saidas.jsonl";     // every file written with students' data
inline constexpr std::string_view kPseudonymKey = "chave-pseudonimo";
inline constexpr std::string_view kAudit = "auditoria.jsonl";  // what was erased, never by name
inline constexpr std::string_view kJournal = "diario.json";    // an erasure under way
}  // namespace tool_state

// The state directory that serves `class_dir`, without creating it.
std::filesystem::path tool_state_directory(const std::filesystem::path& class_dir);

// The same, made (0700) when it is not there yet; an existing one keeps its
// mode. Throws std::system_error when it cannot be made, or when the name is
// held by something that is not a directory of ours (a link, a file).
std::filesystem::path open_tool_state_directory(const std::filesystem::path& class_dir);

// Writes `content` whole or not at all to `file` (0600 when new; an existing
// file keeps its mode). Throws std::system_error.
void write_private_file(const std::filesystem::path& file, std::string_view content);

// Appends one line (a newline is added) to `file`, made 0600 when new, in one
// write(2) of O_APPEND, so that lines of two writers never interleave.
// Throws std::system_error.
void append_private_line(const std::filesystem::path& file, std::string_view line);
