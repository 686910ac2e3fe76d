#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The data files of the programs live in one directory, the current one.
// Names are CP850 texts as the programs (and the users) write them; they
// match the names on disk without regard to case and never leave the
// directory.
class DataDirectory {
 public:
  explicit DataDirectory(std::filesystem::path dir = ".");

  // The file on disk that the name denotes: an existing file whose name
  // matches without regard to case, else a new path under the name as
  // given. Throws ConsoleError(64) for a name with a path separator, an
  // empty name, "." or "..".
  std::filesystem::path resolve(std::string_view name) const;
  bool exists(std::string_view name) const;

  // Opening for appending creates a missing file, empty.
  void create_if_missing(std::string_view name) const;
  std::uintmax_t length(std::string_view name) const;
  void remove(std::string_view name) const;  // ConsoleError(53) if missing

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
// end read as zeros. Writes become visible at close, all at once: the
// new content goes to a temporary file in the same directory that then
// replaces the old one, so a failure part-way leaves the old file intact.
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
  std::filesystem::path path_;
  std::size_t record_length_;
  int fd_ = -1;
  std::uintmax_t disk_length_ = 0;
  std::map<std::int64_t, std::string> written_;
};

// A name that stays inside the directory: not empty, not "." or "..", no
// path separator.
bool is_plain_file_name(std::string_view name);
