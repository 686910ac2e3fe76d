/*
 * Maps CP850 names, without regard to case, onto the regular files of one directory, and gives
 * buffered access to files of fixed-length records. Lookups scan the directory afresh through
 * for_each_regular_file, so nothing is cached between calls. DataDirectory operations that take a
 * file name go through resolve, which checks the name before touching the disk. A RecordFile keeps
 * its writes in the map written_, lets reads see them, and merges them over the disk content in
 * close; destroying it without close drops them.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/cp850.h"
#include "common/errors.h"

namespace {

[[noreturn]] void fail_errno(int err) { throw ConsoleError(error_from_errno(err)); }

std::string folded(std::string_view cp850_name) {
  std::string out(cp850_name);
  // The cast to unsigned char keeps bytes above 127 from turning negative where char is signed.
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

// Matches by recursion on the rest of both texts; case matters here, so callers fold both sides
// first. A star tries each possible length, the empty one included: "*B" against "AB" fails with
// nothing skipped, then matches after skipping "A".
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

template <typename F>
void for_each_regular_file(const std::filesystem::path& dir, F&& f) {
  DIR* d = opendir(dir.c_str());
  if (!d) fail_errno(errno);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Flags of 0 follow symbolic links, so a link to a regular file counts as one. Entries that
    // cannot be examined are skipped.
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    f(name);
  }
  closedir(d);
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the zero byte in the set; without it the view would end before
  // that byte.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

DataDirectory::DataDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}

// An exact spelling wins over case variants. Otherwise the smallest disk name in byte order is
// taken, so the choice does not depend on the order of readdir: "data.txt" finds "DATA.TXT" before
// "Data.txt". With no match the path is still returned, which lets callers create the file or get
// the system's error for a missing one.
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
    // Once the exact spelling is found, no later variant may replace it.
    if (cp && folded(*cp) == wanted && (!found || (*found != as_given && disk < *found))) found = disk;
  });
  return dir_ / (found ? *found : as_given);
}

bool DataDirectory::exists(std::string_view name) const {
  struct stat st;
  return ::stat(resolve(name).c_str(), &st) == 0;
}

void DataDirectory::create_if_missing(std::string_view name) const {
  int fd = ::open(resolve(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) fail_errno(errno);
  ::close(fd);
}

std::uintmax_t DataDirectory::length(std::string_view name) const {
  struct stat st;
  if (::stat(resolve(name).c_str(), &st) != 0) fail_errno(errno);
  return static_cast<std::uintmax_t>(st.st_size);
}

void DataDirectory::remove(std::string_view name) const {
  if (::unlink(resolve(name).c_str()) != 0) fail_errno(errno);
}

std::vector<std::string> DataDirectory::list(std::string_view pattern) const {
  const std::string folded_pattern = folded(pattern);
  std::vector<std::string> names;
  for_each_regular_file(dir_, [&](const std::string& disk) {
    auto cp = cp850_name(disk);
    if (cp && glob_match(folded_pattern, folded(*cp))) names.push_back(*cp);
  });
  // readdir gives names in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

std::uintmax_t DataDirectory::bytes_free() const {
  struct statvfs vfs;
  if (::statvfs(dir_.c_str(), &vfs) != 0) return 0;
  // Widened before multiplying so the product is computed in the larger type; f_bavail counts
  // blocks of f_frsize bytes.
  return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

RecordFile::RecordFile(std::filesystem::path path, std::size_t record_length)
    : path_(std::move(path)), record_length_(record_length) {
  // A missing file is created at once, even if no record is ever written. The descriptor is
  // read-only because close writes to a separate file.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) fail_errno(errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    // Saved first, since closing may overwrite errno.
    int err = errno;
    ::close(fd_);
    fail_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw ConsoleError(error::bad_file_name);
  }
  disk_length_ = static_cast<std::uintmax_t>(st.st_size);
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A pending write wins over the disk. Otherwise record 3 of length 128 is read from offset 256,
// and whatever pread does not fill keeps its zeros.
std::string RecordFile::read(std::int64_t record) const {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  if (auto it = written_.find(record); it != written_.end()) return it->second;
  std::string bytes(record_length_, '\0');
  const auto offset = static_cast<std::uintmax_t>(record - 1) * record_length_;
  if (offset < disk_length_) {
    ssize_t got = ::pread(fd_, bytes.data(), record_length_, static_cast<off_t>(offset));
    if (got < 0) fail_errno(errno);
  }
  return bytes;
}

void RecordFile::write(std::int64_t record, std::string_view bytes) {
  if (record < 1) throw ConsoleError(error::bad_record_number);
  // Each stored record has exactly record_length_ bytes: longer input is cut, shorter input padded
  // with zeros.
  std::string padded(bytes.substr(0, record_length_));
  padded.resize(record_length_, '\0');
  written_[record] = std::move(padded);
}

std::uintmax_t RecordFile::length() const {
  std::uintmax_t len = disk_length_;
  // The map is ordered, so its last key is the highest record: 256 bytes on disk and record 5 of
  // length 128 give 640.
  if (!written_.empty()) len = std::max<std::uintmax_t>(len, static_cast<std::uintmax_t>(written_.rbegin()->first) * record_length_);
  return len;
}

// The order matters: copy, overlay, sync, then rename. Until the rename succeeds, fd_ and written_
// stay as they were. A second call after success does nothing.
void RecordFile::close() {
  if (fd_ < 0) return;
  if (written_.empty()) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  std::string hidden = ".";
  hidden += path_.filename().string();
  hidden += ".XXXXXX";
  // The same directory keeps the rename within one file system.
  std::string tmp = (path_.parent_path() / hidden).string();
  int out = ::mkstemp(tmp.data());
  if (out < 0) fail_errno(errno);
  auto abandon = [&](int err) {
    ::close(out);
    ::unlink(tmp.c_str());
    fail_errno(err);
  };
  struct stat st;
  // mkstemp creates the file with owner-only permissions, so the old mode is carried over.
  if (::fstat(fd_, &st) == 0) ::fchmod(out, st.st_mode & 07777);
  // Old content first, then the records written over it.
  std::string buf(1 << 16, '\0');
  for (off_t pos = 0; static_cast<std::uintmax_t>(pos) < disk_length_;) {
    ssize_t got = ::pread(fd_, buf.data(), buf.size(), pos);
    if (got < 0) abandon(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::pwrite(out, buf.data() + done, static_cast<size_t>(got - done), pos + done);
      if (put < 0) abandon(errno);
      done += put;
    }
    pos += got;
  }
  // A record past the old end leaves a gap that reads as zeros, as read reports it.
  for (const auto& [record, bytes] : written_) {
    const auto offset = static_cast<off_t>(static_cast<std::uintmax_t>(record - 1) * record_length_);
    for (size_t done = 0; done < bytes.size();) {
      ssize_t put = ::pwrite(out, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
      if (put < 0) abandon(errno);
      done += static_cast<size_t>(put);
    }
  }
  // The data must reach the disk before the rename makes it the file's content.
  if (::fsync(out) != 0) abandon(errno);
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail_errno(err);
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail_errno(err);
  }
  // Syncing the directory makes the rename itself durable; a bare file name has an empty parent,
  // hence ".".
  int dir = ::open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  ::close(fd_);
  fd_ = -1;
  written_.clear();
}
