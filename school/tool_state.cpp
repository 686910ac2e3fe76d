#include "school/tool_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/files.h"

namespace voctest::school {

using namespace base;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

bool is_state_directory(const fs::path& dir) {
  struct stat st {};
  return ::lstat((dir / tool_state::kDirectoryName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_year_directory_name(std::string_view name) {
  const auto digits = [&](std::size_t from) {
    for (std::size_t i = from; i < from + 4; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  if (name.size() == 4) return digits(0);
  return name.size() == 9 && digits(0) && (name[4] == '-' || name[4] == '_') && digits(5);
}

fs::path tool_state_directory(const fs::path& class_dir) {
  fs::path dir = fs::absolute(class_dir).lexically_normal();
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "DIR/" as "DIR"
  const fs::path parent = dir.has_relative_path() ? dir.parent_path() : dir;
  if (!is_state_directory(dir) && parent != dir &&
      (is_state_directory(parent) || is_year_directory_name(dir.filename().string())))
    return parent / tool_state::kDirectoryName;
  return dir / tool_state::kDirectoryName;
}

fs::path open_tool_state_directory(const fs::path& class_dir) {
  fs::path state = tool_state_directory(class_dir);
  if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, state);
  struct stat st {};
  if (::lstat(state.c_str(), &st) != 0) fail(errno, state);
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, state);
  return state;
}

mode_t private_file_mode(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return st.st_mode & 07777;
  return 0600;
}

fs::path student_state_file(const fs::path& state_dir, std::string_view folder, std::string_view student,
                            std::string_view extension) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (const unsigned char c : student) (name += kHex[c >> 4]) += kHex[c & 15];
  return state_dir / folder / (name + std::string(extension));
}

std::optional<std::string> student_from_state_file(const fs::path& file) {
  const std::string hex = file.stem().string();
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string student;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    student += static_cast<char>(high * 16 + low);
  }
  return student;
}

void write_private_file(const fs::path& file, std::string_view content) {
  AtomicReplace out(file, AtomicReplace::Options{.mode = private_file_mode(file)});
  out.append(content);
  out.commit();
}

void append_private_line(const fs::path& file, std::string_view line) {
  const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) fail(errno, file);
  std::string bytes(line);
  bytes += '\n';
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, file);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail(errno, file);
}

void make_private_directories(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    fail(err == EEXIST ? ENOTDIR : err, made);
  }
}

}  // namespace voctest::school
