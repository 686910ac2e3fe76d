#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace voctest::base {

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

// Owns an open file descriptor: closed when the owner goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now, for a caller that must know whether the close failed: the
  // errno of a failed close, else 0.
  int close();

 private:
  int fd_ = -1;
};

// An exclusive flock(2) on `path` (created 0600 if missing, never through a
// link), held while the owner lives, so that programs sharing a file do not
// lose each other's writes. Throws std::system_error naming the path.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);

 private:
  FileDescriptor fd_;
};

// The system calls through which a file's content reaches the disk. This
// class makes the system's; a test derives from it to make the disk fail at
// a chosen call and puts its own in force with ScopedFileSystemCalls.
class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  virtual ssize_t pread(int fd, void* buf, size_t count, off_t offset);
  virtual ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};

// The calls in force: the system's, unless a ScopedFileSystemCalls holds
// others.
FileSystemCalls& file_system_calls();

// Puts `calls` in force for the life of the object; the calls in force
// before come back when it goes. Objects nest and go in reverse order.
class ScopedFileSystemCalls {
 public:
  explicit ScopedFileSystemCalls(FileSystemCalls& calls);
  ~ScopedFileSystemCalls();
  ScopedFileSystemCalls(const ScopedFileSystemCalls&) = delete;
  ScopedFileSystemCalls& operator=(const ScopedFileSystemCalls&) = delete;
  // The calls that were in force before, to pass on what a test does not
  // make fail.
  FileSystemCalls& previous() const { return previous_; }

 private:
  FileSystemCalls& previous_;
};

// Replaces a file whole or not at all, the one way every file of the
// programs and of the counsellor's tool is written. The content goes to a
// temporary ".NAME.tarvelin~PID~XXXXXX" in the file's own directory (PID the
// writer's, so that a later writer can tell one left by a writer that is
// gone from one being written); commit() syncs it, renames it over the file
// and syncs the directory, so that the rename lasts too. Nothing shows
// before commit(); an object that goes without it removes its temporary,
// and so does a termination signal when the process has asked for that
// (remove_temporaries_on_termination_signals). Failures throw
// std::system_error with the errno; the temporary is then gone.
class AtomicReplace {
 public:
  struct Options {
    // The new file's mode; without one, 0666 less the umask.
    std::optional<mode_t> mode = std::nullopt;
    // What to clear from the directory before the temporary is made: when
    // not given, the stale temporaries of the same file.
    std::function<void(const std::filesystem::path& dir)> clear_first = nullptr;
  };
  explicit AtomicReplace(std::filesystem::path target) : AtomicReplace(std::move(target), Options{}) {}
  AtomicReplace(std::filesystem::path target, Options options);
  ~AtomicReplace();
  AtomicReplace(const AtomicReplace&) = delete;
  AtomicReplace& operator=(const AtomicReplace&) = delete;

  // The content in pieces: appended, or at an offset of the new file.
  void append(std::string_view bytes);
  void write_at(std::uint64_t offset, std::string_view bytes);
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  void abandon() noexcept;
  [[noreturn]] void fail(int err, const char* what);

  std::filesystem::path target_;
  std::filesystem::path dir_;
  std::filesystem::path temporary_;
  FileDescriptor out_;
  std::uint64_t end_ = 0;
  int slot_ = -1;  // in the table of temporaries under way, -1 when not there
};

// A file of fixed-length records opened for random access. Reads see the
// file as it was opened plus the records written since; bytes beyond the
// end read as zeros, and a missing file reads as empty without being
// created. Writes become visible at close, all at once, through an
// AtomicReplace: a failure part-way leaves the old file intact and no
// temporary behind. The new file has the mode of the old one when that
// was ours, else the usual mode (0666 less the umask).
class RecordFile {
 public:
  RecordFile(std::filesystem::path path, std::size_t record_length);
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::string read(std::int64_t record) const;  // record numbers from 1
  void write(std::int64_t record, std::string_view bytes);
  std::uintmax_t length() const;
  void close();  // commits; throws ConsoleError on failure

 private:
  void commit(const FileDescriptor& old);

  std::filesystem::path path_;
  std::size_t record_length_;
  FileDescriptor fd_;     // the old file, none when there is none for us
  bool foreign_ = false;  // something other than a regular file holds the name
  bool open_ = true;      // until close
  std::uintmax_t disk_length_ = 0;
  std::map<std::int64_t, std::string> written_;
};

// The temporary file of a commit: ".NAME.tarvelin~PID~XXXXXX", hidden,
// beside the file it replaces. The marker "tarvelin~" is what no user
// names a file with, so that only ours are ever removed; the writer's
// process number tells one left by a writer that is gone from one being
// written.
std::string temporary_name(std::string_view file_name, pid_t writer, std::string_view unique);

// The NAME of the file whose temporary `name` is, with its writer, when
// `name` is exactly what temporary_name makes: the unique part six letters
// or digits, the writer a process number as the system gives them.
struct TemporaryOf {
  std::string file_name;
  pid_t writer;
};
std::optional<TemporaryOf> temporary_of(std::string_view name);

// Removes the temporaries in `dir` of the files whose NAME `of` accepts and
// whose writer is no longer running; returns how many went.
int remove_stale_temporaries(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& of);

// The temporaries in a directory whose writer is gone, listed once, for a
// writer of many files there (the tool's PDFs): remove_of(NAME) removes
// those of one file at its own write, without reading the directory again.
// Safe to use from several threads.
class StaleTemporaries {
 public:
  explicit StaleTemporaries(const std::filesystem::path& dir);
  int remove_of(std::string_view file_name);

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::multimap<std::string, std::string, std::less<>> by_file_;  // NAME -> the temporary's name
};

// The same for the programs' own files, "pro.dat" and the archives (".krk",
// names in any case), which are all they remove. Hidden files of other
// shapes (".pro.dat.backup", or ".NAME.PID.XXXXXX" of earlier builds, whose
// writer cannot be told) stay. Every commit of a RecordFile does this first.
int remove_stale_temporaries(const std::filesystem::path& dir);
bool is_data_file_name(std::string_view name);

// A private directory (0700) for the scratch files of one write of a file
// in `dir`, named as its temporaries are (temporary_name), so that one
// left by kill -9 is known as ours: it goes with what is in it when the
// object goes, and at SIGINT, SIGTERM and SIGHUP as temporaries do (with
// whatever a library put into it). Making one first removes those in
// `dir` whose writer is gone, of whatever file. Throws std::system_error.
class TemporaryDirectory {
 public:
  TemporaryDirectory(const std::filesystem::path& dir, std::string_view file_name);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  FileDescriptor fd_;  // what a signal handler empties it through
  int slot_ = -1;
};
int remove_stale_temporary_directories(const std::filesystem::path& dir);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporaries of
// the AtomicReplaces under way in this process, then end it as the signal
// does. A signal that is ignored stays ignored (as under nohup).
void remove_temporaries_on_termination_signals();

// A name that stays inside the directory: not empty, not "." or "..", no
// path separator.
bool is_plain_file_name(std::string_view name);

}  // namespace voctest::base
