/*
 * Finds, lists, reads and replaces files in a directory under case-insensitive code page 850
 * names, and reports most failures as ConsoleError. RecordFile keeps written records in memory
 * until close, which then copies the old content and those records through AtomicReplace: a
 * temporary beside the target, synced and renamed over it. Names of temporaries hold the writer's
 * process number, so a later run can remove what a dead process left. Those of the running process
 * are also noted in g_under_way, where the termination signal handler finds them.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/cp850.h"
#include "base/errors.h"

namespace voctest::base {

namespace {

[[noreturn]] void fail_errno(int err) { throw ConsoleError(error_from_errno(err), err); }

std::string folded(std::string_view cp850_name) {
  std::string out(cp850_name);
  for (char& c : out) c = static_cast<char>(cp850_upper(static_cast<unsigned char>(c)));
  return out;
}

// The CP850 form of a name on disk, or nothing when it has characters
// outside the code page (such a file cannot be named by the programs).
std::optional<std::string> cp850_name(const std::string& disk_name) {
  try {
    return cp850(disk_name);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Both sides must already be folded, since characters are compared as they are. A star tries each
// possible length, starting with nothing: "*.KRK" against "A.KRK" fails with the star empty and
// matches once it takes "A". A question mark needs exactly one character.
bool glob_match(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i) {
      if (glob_match(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return glob_match(pattern.substr(1), name.substr(1));
}

bool is_regular_at(int dir_fd, const char* name) {
  struct stat st;
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

struct CloseDirectory {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirectoryHandle = std::unique_ptr<DIR, CloseDirectory>;

template <typename F>
void for_each_regular_file(const std::filesystem::path& dir, F&& f) {
  const DirectoryHandle d(::opendir(dir.c_str()));
  if (!d) fail_errno(errno);
  while (dirent* e = ::readdir(d.get())) {
    // Copied because the next readdir may overwrite the entry.
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_regular_at(::dirfd(d.get()), e->d_name)) continue;
    f(name);
  }
}

// The entry under a path, without following a link: nothing when missing.
std::optional<struct stat> entry_at(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_errno(errno);
  }
  return st;
}

// Opens an existing file without following a link and without blocking
// on a FIFO; only a regular file is kept open (in blocking mode again).
// None with `foreign` set when something else holds the name, none alone
// when nothing does.
FileDescriptor open_regular(const std::filesystem::path& path, int flags, bool& foreign, mode_t create_mode = 0) {
  foreign = false;
  FileDescriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode));
  if (!fd) {
    // ELOOP: a symbolic link; ENXIO: a FIFO without a reader or a socket.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      foreign = true;
      return {};
    }
    if (errno == ENOENT) return {};
    fail_errno(errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) fail_errno(errno);
  // A directory or FIFO opened for reading gets this far without an error. Checking the descriptor
  // rather than the path means the file tested is the file returned, even if the name changes
  // hands meanwhile.
  if (!S_ISREG(st.st_mode)) {
    foreign = true;
    return {};
  }
  // Takes away only O_NONBLOCK; other status flags such as O_APPEND stay.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) fail_errno(errno);
  return fd;
}

// A system call that a signal may interrupt before it did anything is
// simply made again.
template <typename Call>
auto restarted(Call&& call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

constexpr std::string_view kUniqueChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kUniqueLength = 6;
// What tells a temporary of ours from a user's file of a similar shape
// (".pro.dat.backup", ".notas.2019.antigo"): no one names a file so.
constexpr std::string_view kTemporaryMarker = "tarvelin~";

// Picks one of 62 characters per byte: 200 % 62 = 14 gives 'O'. Should getentropy fail, the time
// mixed with the process number is used, shifted by five more bits for each character. A clash is
// still possible, so callers create with O_EXCL or mkdir and try another name.
std::string unique_suffix() {
  unsigned char bytes[kUniqueLength];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    const auto t = static_cast<unsigned>(::time(nullptr)) ^ static_cast<unsigned>(::getpid());
    for (size_t i = 0; i < kUniqueLength; ++i) bytes[i] = static_cast<unsigned char>(t >> (i * 5));
  }
  std::string out;
  for (unsigned char b : bytes) out += kUniqueChars[b % kUniqueChars.size()];
  return out;
}

bool is_unique_part(std::string_view s) {
  return s.size() == kUniqueLength && s.find_first_not_of(kUniqueChars) == std::string_view::npos;
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists under
// another user. A number reused by a new process counts as running, so the old temporary is kept.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The highest process number the system can give (PID_MAX_LIMIT on 64-bit
// Linux); a larger number is no writer's.
constexpr long kHighestProcessNumber = 4194304;

// The temporaries under way in this process, for a handler of a
// termination signal, which may only read them: a slot goes from free (0)
// to being filled (1) to holding a path (2); the handler takes a slot that
// holds one (3) and never gives it back, as the process is ending.
constexpr int kSlots = 64;
// A private directory's slot holds kNotYetOpen, then its descriptor, for
// the handler to empty it by: a file's holds kAFile.
constexpr int kAFile = -1;
constexpr int kNotYetOpen = -2;
// The path is a fixed array because the handler may not allocate. It and `directory` mean
// something only while the state is 2 or 3.
struct TemporarySlot {
  std::atomic<int> state{0};
  std::atomic<int> directory{kAFile};
  char path[PATH_MAX];
};
TemporarySlot g_under_way[kSlots];
// A signal handler may use an atomic only when it is lock-free; a lock held by the interrupted
// code would never be released.
static_assert(std::atomic<int>::is_always_lock_free);

// State 1 keeps both other threads and the handler off the slot while the path is half copied;
// storing 2 comes last and publishes it. With no free slot or too long a path the result is -1,
// which no_longer_under_way accepts, and the work goes on without the handler's cover.
int note_under_way(const std::string& path, int directory = kAFile) {
  if (path.size() >= PATH_MAX) return -1;  // then left for a later writer to remove
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_under_way[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_under_way[i].path, path.c_str(), path.size() + 1);
      g_under_way[i].directory.store(directory);
      g_under_way[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void no_longer_under_way(int slot) {
  if (slot < 0) return;
  int expected = 2;
  // Only 2 goes back to 0. A slot the handler has already taken stays at 3, so its path is not
  // overwritten while being read.
  g_under_way[slot].state.compare_exchange_strong(expected, 0);
}

// What is in a directory, removed by system calls alone (readdir may
// allocate, which a signal handler must not).
void empty_directory(int fd) {
  // Aligned because the entries are read in place as a struct that begins with two 64-bit fields.
  alignas(8) char entries[4096];
  ::lseek(fd, 0, SEEK_SET);
  // Each call fills the buffer with as many whole entries as fit, and the inner loop steps by each
  // entry's own length. Zero means the end and a negative value an error; both stop it.
  // Subdirectories are not entered, and unlinkat without AT_REMOVEDIR leaves them in place.
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      struct Entry {
        ino64_t inode;
        off64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(entries + at);
      const bool dots = e->name[0] == '.' && (e->name[1] == '\0' || (e->name[1] == '.' && e->name[2] == '\0'));
      if (!dots) ::unlinkat(fd, e->name, 0);
      at += e->length;
    }
  }
}

// Called from the signal handler, so it keeps to system calls and lock-free atomics. A directory
// is emptied first because rmdir refuses one with entries; one still at kNotYetOpen has no
// descriptor to empty it by and is only tried with rmdir.
void remove_temporaries_under_way() {
  for (TemporarySlot& slot : g_under_way) {
    int expected = 2;
    if (!slot.state.compare_exchange_strong(expected, 3)) continue;
    const int directory = slot.directory.load();
    if (directory == kAFile) {
      ::unlink(slot.path);
      continue;
    }
    if (directory >= 0) empty_directory(directory);
    ::rmdir(slot.path);
  }
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[NSIG];

void end_on_termination_signal(int sig) {
  const int saved_errno = errno;
  remove_temporaries_under_way();
  // What the signal did before now does it: installed with SA_NODEFER,
  // this handler lets it through at once, which ends the process when that
  // is the default, or runs the program's own handler.
  ::sigaction(sig, &g_before[sig], nullptr);
  ::raise(sig);
  // Matters when the program's own handler returns: the interrupted code may be about to read
  // errno.
  errno = saved_errno;
}

}  // namespace

bool is_data_file_name(std::string_view name) {
  const std::string f = folded(name);
  // The size test keeps a bare ".KRK" out, while "a.krk" counts thanks to the folding.
  return f == "PRO.DAT" || (f.size() > 4 && f.compare(f.size() - 4, 4, ".KRK") == 0);
}

// Reads back what temporary_name builds, so the two must change together.
// ".PRO.DAT.tarvelin~123~Ab3xYz" leaves "PRO.DAT.tarvelin~123" as `rest`, with the marker at 8;
// the first 7 characters are the file name and 123 is the writer.
std::optional<TemporaryOf> temporary_of(std::string_view name) {
  // ".NAME.tarvelin~PID~UNIQUE"
  if (name.size() < 1 + 1 + 1 + kTemporaryMarker.size() + 1 + 1 + kUniqueLength || name[0] != '.') return std::nullopt;
  const std::string_view unique = name.substr(name.size() - kUniqueLength);
  if (!is_unique_part(unique) || name[name.size() - kUniqueLength - 1] != '~') return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - kUniqueLength - 2);  // NAME.tarvelin~PID
  // The last marker is the one that counts, so a file name that contains the marker itself still
  // splits correctly. A position below 2 would leave no room for a name and its dot.
  const size_t marker = rest.rfind(kTemporaryMarker);
  if (marker == std::string_view::npos || marker < 2 || rest[marker - 1] != '.') return std::nullopt;
  const std::string_view number = rest.substr(marker + kTemporaryMarker.size());
  // As the system writes a process number: no sign, no leading zero.
  if (number.empty() || number.size() > 7 || number[0] == '0' ||
      number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // With at most seven digits stol cannot overflow; 9999999 gets this far and is turned away by
  // the next line.
  const long writer = std::stol(std::string(number));
  if (writer > kHighestProcessNumber) return std::nullopt;
  return TemporaryOf{std::string(rest.substr(0, marker - 1)), static_cast<pid_t>(writer)};
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 brings the NUL character into the set; taken as a plain literal, the set
  // would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

DataDirectory::DataDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}

// A file with exactly the given name wins; otherwise the match ignoring case that sorts first, so
// the order of readdir plays no part: "pro.dat" finds "PRO.DAT" before "Pro.dat". With no match
// the path carries the name as given, ready for creation. Something other than a regular file may
// sit at that path, so callers check the type themselves.
std::filesystem::path DataDirectory::resolve(std::string_view name) const {
  if (!is_plain_file_name(name)) throw ConsoleError(error::bad_file_name);
  const std::string wanted = folded(name);
  const std::string as_given = utf8_from_cp850(name);
  std::optional<std::string> found;
  for_each_regular_file(dir_, [&](const std::string& disk) {
    if (disk == as_given) {
      found = disk;
      // Leaves only the lambda, the scan goes on; that is why the test below refuses to replace an
      // exact match.
      return;
    }
    auto cp = cp850_name(disk);
    if (cp && folded(*cp) == wanted && (!found || (*found != as_given && disk < *found))) found = disk;
  });
  return dir_ / (found ? *found : as_given);
}

bool DataDirectory::exists(std::string_view name) const {
  const auto st = entry_at(resolve(name));
  return st && S_ISREG(st->st_mode);
}

std::optional<std::string> DataDirectory::name_on_disk(std::string_view name) const {
  const std::filesystem::path path = resolve(name);
  const auto st = entry_at(path);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return cp850_name(path.filename().string());
}

// Opens without O_TRUNC, so a file already there keeps its content; the descriptor is dropped at
// once.
void DataDirectory::create_if_missing(std::string_view name) const {
  bool foreign = false;
  const FileDescriptor fd = open_regular(resolve(name), O_WRONLY | O_CREAT | O_APPEND, foreign, 0666);
  if (foreign) throw ConsoleError(error::path_file_access_error);
}

std::uintmax_t DataDirectory::length(std::string_view name) const {
  const auto st = entry_at(resolve(name));
  if (!st || !S_ISREG(st->st_mode)) throw ConsoleError(error::file_not_found);
  return static_cast<std::uintmax_t>(st->st_size);
}

void DataDirectory::remove(std::string_view name) const {
  const std::filesystem::path path = resolve(name);
  const auto st = entry_at(path);
  if (!st || !S_ISREG(st->st_mode)) throw ConsoleError(error::file_not_found);
  if (::unlink(path.c_str()) != 0) fail_errno(errno);
}

// The pattern and the names are folded for the match, but the result keeps the case on disk. Names
// outside the code page are left out.
std::vector<std::string> DataDirectory::list(std::string_view pattern) const {
  const std::string folded_pattern = folded(pattern);
  std::vector<std::string> names;
  for_each_regular_file(dir_, [&](const std::string& disk) {
    auto cp = cp850_name(disk);
    if (cp && glob_match(folded_pattern, folded(*cp))) names.push_back(*cp);
  });
  std::sort(names.begin(), names.end());
  return names;
}

// f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096 give
// 4096000. A failed query reads as 0, the same as a full disk.
std::uintmax_t DataDirectory::bytes_free() const {
  struct statvfs vfs;
  if (::statvfs(dir_.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Waits until no one else holds the lock, going back to waiting when a signal interrupts. The lock
// belongs to the open file and ends when its last descriptor closes; the file itself stays.
FileLock::FileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (fd_.get() < 0) throw std::system_error(errno, std::generic_category(), path.string());
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path.string());
  }
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  const int err = ::close(fd_) == 0 ? 0 : errno;
  // Forgotten even when close reports an error: Linux has released the number by then, and closing
  // it again could hit a file opened by another thread.
  fd_ = -1;
  return err;
}

ssize_t FileSystemCalls::pread(int fd, void* buf, size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}
ssize_t FileSystemCalls::pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}
int FileSystemCalls::fsync(int fd) { return ::fsync(fd); }
int FileSystemCalls::rename(const char* from, const char* to) { return ::rename(from, to); }

namespace {
FileSystemCalls g_system_calls;
// Reads, writes, fsync of the file and rename in AtomicReplace and RecordFile go through this
// pointer, so one object can stand in for them in the whole process.
std::atomic<FileSystemCalls*> g_calls_in_force{&g_system_calls};
}  // namespace

FileSystemCalls& file_system_calls() { return *g_calls_in_force.load(); }

// Keeps the calls in force before it and puts them back at the end, so nested scopes must end in
// reverse order and `calls` must outlive the scope.
ScopedFileSystemCalls::ScopedFileSystemCalls(FileSystemCalls& calls) : previous_(*g_calls_in_force.exchange(&calls)) {}

ScopedFileSystemCalls::~ScopedFileSystemCalls() { g_calls_in_force.store(&previous_); }

AtomicReplace::AtomicReplace(std::filesystem::path target, Options options) : target_(std::move(target)) {
  // The temporary goes beside the target because rename cannot cross file systems. A bare file
  // name has no parent path, hence ".".
  dir_ = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  const std::string name = target_.filename().string();
  if (options.clear_first) {
    options.clear_first(dir_);
  } else {
    remove_stale_temporaries(dir_, [&](std::string_view of) { return of == name; });
  }
  for (int attempt = 0; !out_; ++attempt) {
    temporary_ = dir_ / temporary_name(name, ::getpid(), unique_suffix());
    // Noted before it exists, so that a signal at any moment from here on
    // finds it.
    slot_ = note_under_way(temporary_.string());
    // 0666 lets the umask (and a default ACL) decide a new file's mode; a
    // mode asked for holds from the start, so that no reader opens a private
    // file's temporary while it is still readable by others.
    out_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      options.mode ? *options.mode & 0777 : 0666));
    if (!out_) {
      const int err = errno;
      no_longer_under_way(slot_);
      slot_ = -1;
      // Only a taken name is worth another try, and not without end; other errors are reported at
      // once.
      if (err != EEXIST || attempt > 100) {
        temporary_.clear();
        throw std::system_error(err, std::generic_category(), "create " + temporary_name(name, ::getpid(), "XXXXXX"));
      }
    }
  }
  // The umask may have removed bits from the mode given to open, and bits above 0777 were held
  // back there. A throwing constructor runs no destructor, so fail removes the temporary itself.
  if (options.mode && ::fchmod(out_.get(), *options.mode) != 0) fail(errno, "fchmod");
}

// After a commit both are empty and nothing is left to do; otherwise the temporary goes and the
// target stays as it was.
AtomicReplace::~AtomicReplace() {
  if (out_ || !temporary_.empty()) abandon();
}

void AtomicReplace::abandon() noexcept {
  out_.reset();
  // Unlinked before the slot is given back, so a signal between the two still finds the path.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  no_longer_under_way(slot_);
  slot_ = -1;
  temporary_.clear();
}

// `err` arrives by value, so the calls in abandon cannot change the error that is thrown.
void AtomicReplace::fail(int err, const char* what) {
  abandon();
  throw std::system_error(err, std::generic_category(), what);
}

void AtomicReplace::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!out_) throw std::system_error(EBADF, std::generic_category(), "write after the end");
  // pwrite may take fewer bytes than asked, so the rest is sent again from where it stopped. A
  // result of 0 is treated as EIO, as the loop would otherwise never end.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = restarted([&] {
      return file_system_calls().pwrite(out_.get(), bytes.data() + done, bytes.size() - done,
                                        static_cast<off_t>(offset + done));
    });
    if (n < 0) fail(errno, "write");
    if (n == 0) fail(EIO, "write");
    done += static_cast<size_t>(n);
  }
  // The furthest byte written, which is where append continues: 20 bytes at 100 make it 120, and a
  // later write at 0 leaves it there.
  end_ = std::max<std::uint64_t>(end_, offset + bytes.size());
}

void AtomicReplace::append(std::string_view bytes) { write_at(end_, bytes); }

// The order matters: the content is synced before the rename, so a crash cannot leave the target's
// name on data that never reached the disk. Until the rename succeeds, any failure removes the
// temporary and leaves the old file. The object cannot be written or committed again afterwards.
void AtomicReplace::commit() {
  if (!out_) throw std::system_error(EBADF, std::generic_category(), "commit after the end");
  if (restarted([&] { return file_system_calls().fsync(out_.get()); }) != 0) fail(errno, "fsync");
  if (const int err = out_.close(); err != 0) fail(err, "close");
  if (restarted([&] { return file_system_calls().rename(temporary_.c_str(), target_.c_str()); }) != 0)
    fail(errno, "rename");
  no_longer_under_way(slot_);
  slot_ = -1;
  temporary_.clear();
  // The rename itself reaches the disk with the directory; a file system
  // that cannot sync a directory has nothing more to do.
  const FileDescriptor dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// A missing file counts as empty. Something other than a regular file is only remembered in
// foreign_ and reported when there are records to commit.
RecordFile::RecordFile(std::filesystem::path path, std::size_t record_length)
    : path_(std::move(path)), record_length_(record_length) {
  fd_ = open_regular(path_, O_RDONLY, foreign_);
  if (!fd_) return;
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) {
    const int err = errno;
    fd_.reset();
    fail_errno(err);
  }
  disk_length_ = static_cast<std::uintmax_t>(st.st_size);
}

// Records count from 1: record 3 of length 128 starts at 256. A record written since opening comes
// from memory, otherwise from the old file; whatever lies past its end reads as NUL bytes, so the
// result has the full record length.
std::string RecordFile::read(std::int64_t record) const {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  if (auto it = written_.find(record); it != written_.end()) return it->second;
  std::string bytes(record_length_, '\0');
  const auto offset = static_cast<std::uintmax_t>(record - 1) * record_length_;
  for (size_t done = 0; fd_ && offset + done < disk_length_ && done < record_length_;) {
    const ssize_t got = restarted([&] {
      return file_system_calls().pread(fd_.get(), bytes.data() + done, record_length_ - done,
                                       static_cast<off_t>(offset + done));
    });
    if (got < 0) fail_errno(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

// Touches only memory. The bytes are cut or padded with NULs to the record length, so "AB" in a
// record of 4 is followed by two NULs; a later write of the same record replaces the earlier one.
void RecordFile::write(std::int64_t record, std::string_view bytes) {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  std::string padded(bytes.substr(0, record_length_));
  padded.resize(record_length_, '\0');
  written_[record] = std::move(padded);
}

std::uintmax_t RecordFile::length() const {
  std::uintmax_t len = disk_length_;
  // The map is ordered, so its last key is the highest record: writing record 5 of length 128
  // gives at least 640, whatever the disk holds.
  if (!written_.empty())
    len = std::max<std::uintmax_t>(len, static_cast<std::uintmax_t>(written_.rbegin()->first) * record_length_);
  return len;
}

void RecordFile::close() {
  if (!open_) return;
  // Cleared before the commit, so a close after a failed one does not try again.
  open_ = false;
  // The old file is let go whether or not the commit succeeds.
  const FileDescriptor old = std::move(fd_);
  if (!written_.empty()) commit(old);
  written_.clear();
}

void RecordFile::commit(const FileDescriptor& old) {
  if (foreign_) throw ConsoleError(error::path_file_access_error);
  AtomicReplace::Options options;
  struct stat st;
  // The old permissions carry over only when the file is ours; otherwise the new file gets the
  // default mode.
  if (old && ::fstat(old.get(), &st) == 0 && st.st_uid == ::geteuid()) options.mode = st.st_mode & 07777;
  options.clear_first = [](const std::filesystem::path& dir) { remove_stale_temporaries(dir); };
  try {
    AtomicReplace out(path_, std::move(options));
    // Old content first, then the records written over it.
    std::string buf(1 << 16, '\0');
    for (off_t pos = 0; old && static_cast<std::uintmax_t>(pos) < disk_length_;) {
      const ssize_t got = restarted([&] { return file_system_calls().pread(old.get(), buf.data(), buf.size(), pos); });
      if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
      if (got == 0) break;
      out.write_at(static_cast<std::uint64_t>(pos), std::string_view(buf.data(), static_cast<size_t>(got)));
      pos += got;
    }
    // Records past the old end extend the file, and a gap they leave reads as zeros.
    for (const auto& [record, bytes] : written_) {
      out.write_at(static_cast<std::uint64_t>(record - 1) * record_length_, bytes);
    }
    out.commit();
  } catch (const std::system_error& e) {
    // `out` is already destroyed here, and its temporary with it. The errno goes along so that
    // file_error_cause can tell a file too large from a full disk.
    throw ConsoleError(error_from_errno(e.code().value()), e.code().value());
  }
}

std::string temporary_name(std::string_view file_name, pid_t writer, std::string_view unique) {
  std::string name = ".";
  name += file_name;
  name += '.';
  name += kTemporaryMarker;
  name += std::to_string(writer);
  name += '~';
  name += unique;
  return name;
}

namespace {

// Removes the temporaries in `dir` that `stale` picks, given the entry's
// name and its status.
template <typename Stale>
int remove_temporaries_if(const std::filesystem::path& dir, Stale&& stale) {
  const DirectoryHandle d(::opendir(dir.c_str()));
  // Clearing up is best effort: a directory that cannot be opened counts as nothing removed, and
  // the caller's work goes on.
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] != '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (stale(std::string_view(e->d_name), st) && ::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
  }
  return removed;
}

bool writer_gone(const TemporaryOf& t) { return t.writer != ::getpid() && !process_running(t.writer); }

}  // namespace

// `of` receives the file name found inside the temporary's name, not the name of the entry.
int remove_stale_temporaries(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& of) {
  return remove_temporaries_if(dir, [&](std::string_view name, const struct stat&) {
    const auto t = temporary_of(name);
    return t && of(t->file_name) && writer_gone(*t);
  });
}

namespace {

// Empties a private directory of ours (what is directly in it) and removes it.
bool remove_private_directory(int parent_fd, const char* name) {
  // O_NOFOLLOW makes a symbolic link fail here, so the directory it points to is not emptied.
  const FileDescriptor fd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  empty_directory(fd.get());
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int remove_stale_temporary_directories(const std::filesystem::path& dir) {
  const DirectoryHandle d(::opendir(dir.c_str()));
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d.get())) {
    const auto t = temporary_of(e->d_name);
    if (!t || !writer_gone(*t)) continue;
    struct stat st;
    // A file or link with a fitting name is passed over, as is a directory of another user.
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (remove_private_directory(::dirfd(d.get()), e->d_name)) ++removed;
  }
  return removed;
}

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& dir, std::string_view file_name) {
  remove_stale_temporary_directories(dir);
  for (int attempt = 0;; ++attempt) {
    path_ = dir / temporary_name(file_name, ::getpid(), unique_suffix());
    // Until the descriptor is stored below, the handler can only rmdir the directory, which is
    // enough while nothing has been put in it.
    slot_ = note_under_way(path_.string(), kNotYetOpen);
    if (::mkdir(path_.c_str(), 0700) == 0) break;
    const int err = errno;
    no_longer_under_way(slot_);
    slot_ = -1;
    if (err != EEXIST || attempt > 100) throw std::system_error(err, std::generic_category(), "mkdir");
  }
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) {
    const int err = errno;
    ::rmdir(path_.c_str());
    no_longer_under_way(slot_);
    throw std::system_error(err, std::generic_category(), "open");
  }
  if (slot_ >= 0) g_under_way[slot_].directory.store(fd_.get());
}

TemporaryDirectory::~TemporaryDirectory() {
  // Out of the handler's reach before its descriptor closes.
  no_longer_under_way(slot_);
  empty_directory(fd_.get());
  fd_.reset();
  ::rmdir(path_.c_str());
}

StaleTemporaries::StaleTemporaries(const std::filesystem::path& dir) : dir_(dir) {
  remove_temporaries_if(dir, [&](std::string_view name, const struct stat&) {
    if (const auto t = temporary_of(name); t && writer_gone(*t)) by_file_.emplace(t->file_name, name);
    // Returning false makes the scan remove nothing: it only collects names by file, so one pass
    // over the directory serves many calls of remove_of.
    return false;
  });
}

int StaleTemporaries::remove_of(std::string_view file_name) {
  const std::lock_guard lock(mutex_);
  int removed = 0;
  const auto [from, to] = by_file_.equal_range(file_name);
  for (auto it = from; it != to; ++it) {
    const std::filesystem::path path = dir_ / it->second;
    struct stat st;
    // Checked again because the entry may have gone or changed since the scan. The names are
    // forgotten below even if unlink failed, so a second call for the same file returns 0.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
  }
  by_file_.erase(from, to);
  return removed;
}

// Without a filter from the caller, only temporaries of PRO.DAT and .KRK files are removed; those
// of other files stay.
int remove_stale_temporaries(const std::filesystem::path& dir) {
  return remove_temporaries_if(dir, [&](std::string_view name, const struct stat&) {
    const auto t = temporary_of(name);
    return t && is_data_file_name(t->file_name) && writer_gone(*t);
  });
}

void remove_temporaries_on_termination_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : kTerminationSignals) {
      struct sigaction before {};
      if (::sigaction(sig, nullptr, &before) != 0) continue;
      // An ignored signal stays ignored, as under nohup. The flag is tested first because with
      // SA_SIGINFO the handler is kept in another member and sa_handler says nothing.
      if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) continue;
      // Stored before our handler is installed, which may run at once and needs it.
      g_before[sig] = before;
      // The mask holds back the other signals while the handler runs. The signal itself must stay
      // deliverable, or the raise inside the handler would wait until the handler had returned.
      struct sigaction ours {};
      ours.sa_handler = end_on_termination_signal;
      ours.sa_flags = SA_NODEFER;
      ::sigfillset(&ours.sa_mask);
      ::sigdelset(&ours.sa_mask, sig);
      ::sigaction(sig, &ours, nullptr);
    }
  });
}

}  // namespace voctest::base
