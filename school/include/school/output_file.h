#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voctest::school {

// What the tool writes with -o (an export, a PDF), `pieces` one after
// another. Returns nothing when the content is in place, otherwise the
// message to show ("não foi possível gravar ...: ...").
//
// Where the path leads decides how:
// - a regular file, or a name that is not there yet, is replaced whole or
//   not at all (base/files.h's AtomicReplace): a new file is made 0600, for
//   what the tool writes holds students' data, and an existing one keeps
//   its mode;
// - a symbolic link is followed: the file it leads to is replaced in its
//   own directory and the link stays as it is (a link to a name not there
//   yet creates that name);
// - a FIFO or a character device (a terminal, the standard output's pipe
//   through /dev/stdout, /dev/null, /dev/full) is written into as it is,
//   and a failure there (ENOSPC of /dev/full) is the message;
// - anything else (a directory, a socket, a block device) is refused.
// A temporary under way goes when the tool is ended by SIGINT, SIGTERM or
// SIGHUP; one that kill -9 left is removed at the next write of the same
// file.
std::optional<std::string> write_output_file(const std::filesystem::path& file, const std::vector<std::string>& pieces);

// Where scratch files of a write of `file` belong: beside the file it
// replaces (the one a link leads to), or the system's temporary directory
// for a FIFO, a device or what is refused.
std::filesystem::path scratch_directory_of(const std::filesystem::path& file);

}  // namespace voctest::school
