#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <csignal>

#include "base/cp850.h"
#include "base/errors.h"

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

template <typename F>
void for_each_regular_file(const std::filesystem::path& dir, F&& f) {
  DIR* d = opendir(dir.c_str());
  if (!d) fail_errno(errno);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_regular_at(dirfd(d), e->d_name)) continue;
    f(name);
  }
  closedir(d);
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
// -1 with `foreign` set when something else holds the name, -1 alone when
// nothing does.
int open_regular(const std::filesystem::path& path, int flags, bool& foreign, mode_t create_mode = 0) {
  foreign = false;
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode);
  if (fd < 0) {
    // ELOOP: a symbolic link; ENXIO: a FIFO without a reader or a socket.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      foreign = true;
      return -1;
    }
    if (errno == ENOENT) return -1;
    fail_errno(errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    foreign = true;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    fail_errno(err);
  }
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

ssize_t system_pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
ssize_t system_pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}
int system_fsync(int fd) { return ::fsync(fd); }
int system_rename(const char* from, const char* to) { return ::rename(from, to); }

constexpr std::string_view kUniqueChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kUniqueLength = 6;
// A temporary of an earlier build, whose writer cannot be known, is left
// for this long; a commit takes milliseconds.
constexpr std::time_t kOrphanAge = 60;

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

bool is_data_file_name(std::string_view name) {
  const std::string f = folded(name);
  return f == "PRO.DAT" || (f.size() > 4 && f.compare(f.size() - 4, 4, ".KRK") == 0);
}

bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

enum class TemporaryKind { none, with_writer, orphan };

// ".NAME.PID.XXXXXX" (PID the writer), or ".NAME.XXXXXX" for a pro.dat or
// an archive of a build that did not name the writer.
TemporaryKind temporary_kind(std::string_view name, pid_t& writer) {
  if (name.size() < 2 + 1 + kUniqueLength || name[0] != '.') return TemporaryKind::none;
  const std::string_view unique = name.substr(name.size() - kUniqueLength);
  if (!is_unique_part(unique) || name[name.size() - kUniqueLength - 1] != '.') return TemporaryKind::none;
  const std::string_view rest = name.substr(1, name.size() - kUniqueLength - 2);
  const size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < rest.size() &&
      rest.substr(dot + 1).find_first_not_of("0123456789") == std::string_view::npos && rest.size() - dot - 1 <= 9) {
    writer = static_cast<pid_t>(std::stol(std::string(rest.substr(dot + 1))));
    return writer > 0 ? TemporaryKind::with_writer : TemporaryKind::none;
  }
  return is_data_file_name(rest) ? TemporaryKind::orphan : TemporaryKind::none;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

DataDirectory::DataDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::filesystem::path DataDirectory::resolve(std::string_view name) const {
  if (!is_plain_file_name(name)) throw ConsoleError(error::bad_file_name);
  const std::string wanted = folded(name);
  const std::string as_given = utf8_from_cp850(name);
  std::optional<std::string> found;
  for_each_regular_file(dir_, [&](const std::string& disk) {
    if (disk == as_given) {
      found = disk;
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

void DataDirectory::create_if_missing(std::string_view name) const {
  bool foreign = false;
  const int fd = open_regular(resolve(name), O_WRONLY | O_CREAT | O_APPEND, foreign, 0666);
  if (foreign) throw ConsoleError(error::path_file_access_error);
  if (fd >= 0) ::close(fd);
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

std::uintmax_t DataDirectory::bytes_free() const {
  struct statvfs vfs;
  if (::statvfs(dir_.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

RecordFile::RecordFile(std::filesystem::path path, std::size_t record_length)
    : path_(std::move(path)), record_length_(record_length) {
  fd_ = open_regular(path_, O_RDONLY, foreign_);
  if (fd_ < 0) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    fail_errno(err);
  }
  disk_length_ = static_cast<std::uintmax_t>(st.st_size);
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RecordFile::read(std::int64_t record) const {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  if (auto it = written_.find(record); it != written_.end()) return it->second;
  std::string bytes(record_length_, '\0');
  const auto offset = static_cast<std::uintmax_t>(record - 1) * record_length_;
  for (size_t done = 0; fd_ >= 0 && offset + done < disk_length_ && done < record_length_;) {
    const ssize_t got = restarted([&] {
      return file_system_calls().pread(fd_, bytes.data() + done, record_length_ - done,
                                       static_cast<off_t>(offset + done));
    });
    if (got < 0) fail_errno(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

void RecordFile::write(std::int64_t record, std::string_view bytes) {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  std::string padded(bytes.substr(0, record_length_));
  padded.resize(record_length_, '\0');
  written_[record] = std::move(padded);
}

std::uintmax_t RecordFile::length() const {
  std::uintmax_t len = disk_length_;
  if (!written_.empty()) len = std::max<std::uintmax_t>(len, static_cast<std::uintmax_t>(written_.rbegin()->first) * record_length_);
  return len;
}

void RecordFile::close() {
  if (!open_) return;
  open_ = false;
  try {
    if (!written_.empty()) commit();
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_.clear();
}

void RecordFile::commit() {
  if (foreign_) throw ConsoleError(error::path_file_access_error);
  const std::filesystem::path dir = path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  remove_stale_temporaries(dir);

  std::string tmp;
  int out = -1;
  for (int attempt = 0; out < 0; ++attempt) {
    tmp = (dir / temporary_name(path_.filename().string(), ::getpid(), unique_suffix())).string();
    // 0666 here lets the umask (and a default ACL) decide a new file's mode.
    out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0 && (errno != EEXIST || attempt > 100)) fail_errno(errno);
  }
  auto abandon = [&](int err) {
    ::close(out);
    ::unlink(tmp.c_str());
    fail_errno(err);
  };
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(out, st.st_mode & 07777);

  auto put = [&](const char* data, size_t size, off_t at) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = restarted(
          [&] { return file_system_calls().pwrite(out, data + done, size - done, at + static_cast<off_t>(done)); });
      if (n < 0) abandon(errno);
      if (n == 0) abandon(EIO);
      done += static_cast<size_t>(n);
    }
  };
  // Old content first, then the records written over it.
  std::string buf(1 << 16, '\0');
  for (off_t pos = 0; fd_ >= 0 && static_cast<std::uintmax_t>(pos) < disk_length_;) {
    const ssize_t got = restarted([&] { return file_system_calls().pread(fd_, buf.data(), buf.size(), pos); });
    if (got < 0) abandon(errno);
    if (got == 0) break;
    put(buf.data(), static_cast<size_t>(got), pos);
    pos += got;
  }
  for (const auto& [record, bytes] : written_) {
    put(bytes.data(), bytes.size(), static_cast<off_t>(static_cast<std::uintmax_t>(record - 1) * record_length_));
  }
  if (restarted([&] { return file_system_calls().fsync(out); }) != 0) abandon(errno);
  if (::close(out) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail_errno(err);
  }
  if (restarted([&] { return file_system_calls().rename(tmp.c_str(), path_.c_str()); }) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail_errno(err);
  }
  // The rename itself reaches the disk with the directory.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string temporary_name(std::string_view file_name, pid_t writer, std::string_view unique) {
  std::string name = ".";
  name += file_name;
  name += '.';
  name += std::to_string(writer);
  name += '.';
  name += unique;
  return name;
}

int remove_stale_temporaries(const std::filesystem::path& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  const std::time_t now = ::time(nullptr);
  while (dirent* e = readdir(d)) {
    pid_t writer = 0;
    const TemporaryKind kind = temporary_kind(e->d_name, writer);
    if (kind == TemporaryKind::none) continue;
    struct stat st;
    if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool stale = kind == TemporaryKind::with_writer ? writer != ::getpid() && !process_running(writer)
                                                          : now - st.st_mtime > kOrphanAge;
    if (stale && ::unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

FileSystemCalls& file_system_calls() {
  static FileSystemCalls calls{system_pread, system_pwrite, system_fsync, system_rename};
  return calls;
}
