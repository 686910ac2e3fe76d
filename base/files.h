#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// The data files of the programs live in one directory, the current one.
// Names are CP850 texts as the programs (and the users) write them; they
// match the names on disk without regard to case and never leave the
// directory. Only regular files count: a symbolic link, a FIFO, a device
// or a directory under a name does not exist for the programs (it is
// never followed, opened for reading or listed), and writing over it is
// refused with error 75.
class DataDirectory {
 public:
  explicit DataDirectory(std::filesystem::path dir = ".");

  // The file on disk that the name denotes: an existing file whose name
  // matches without regard to case, else a new path under the name as
  // given. Throws ConsoleError(64) for a name with a path separator, an
  // empty name, "." or "..".
  std::filesystem::path resolve(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The CP850 name on disk of the regular file the name denotes.
  std::optional<std::string> name_on_disk(std::string_view name) const;

  // Opening for appending creates a missing file, empty.
  void create_if_missing(std::string_view name) const;
  std::uintmax_t length(std::string_view name) const;  // ConsoleError(53) if missing
  void remove(std::string_view name) const;            // ConsoleError(53) if missing

  // CP850 names of the files matching a pattern of "*" and "?" (case
  // ignored), sorted.
  std::vector<std::string> list(std::string_view pattern) const;
  std::uintmax_t bytes_free() const;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A file of fixed-length records opened for random access. Reads see the
// file as it was opened plus the records written since; bytes beyond the
// end read as zeros, and a missing file reads as empty without being
// created. Writes become visible at close, all at once: the new content
// goes to a temporary file in the same directory that then replaces the
// old one, so a failure part-way leaves the old file intact and no
// temporary behind. The new file has the mode of the old one when that
// was ours, else the usual mode (0666 less the umask).
class RecordFile {
 public:
  RecordFile(std::filesystem::path path, std::size_t record_length);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::string read(std::int64_t record) const;  // record numbers from 1
  void write(std::int64_t record, std::string_view bytes);
  std::uintmax_t length() const;
  void close();  // commits; throws ConsoleError on failure

 private:
  void commit();

  std::filesystem::path path_;
  std::size_t record_length_;
  int fd_ = -1;             // the old file, -1 when there is none for us
  bool foreign_ = false;    // something other than a regular file holds the name
  bool open_ = true;        // until close
  std::uintmax_t disk_length_ = 0;
  std::map<std::int64_t, std::string> written_;
};

// The temporary file of a commit: ".NAME.PID.XXXXXX", hidden, beside the
// file it replaces, with the writer's process number, so that one left by
// a writer that is gone can be told from one being written.
std::string temporary_name(std::string_view file_name, pid_t writer, std::string_view unique);

// Removes the temporaries in `dir` whose writer is no longer running, and
// the ".NAME.XXXXXX" of a "pro.dat" or an archive that earlier builds left
// (those after a minute, as their writer cannot be told). Every commit
// does this before it writes; returns how many went.
int remove_stale_temporaries(const std::filesystem::path& dir);

// The system calls through which a file's content reaches the disk. Tests
// put in their own to make the disk fail at a chosen call; the programs
// always use the system's.
struct FileSystemCalls {
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileSystemCalls& file_system_calls();

// A name that stays inside the directory: not empty, not "." or "..", no
// path separator.
bool is_plain_file_name(std::string_view name);
