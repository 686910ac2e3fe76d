#include "counsellor/tool_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/files.h"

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

fs::path tool_state_directory(const fs::path& class_dir) {
  const fs::path dir = fs::absolute(class_dir).lexically_normal();
  const fs::path parent = dir.has_relative_path() ? dir.parent_path() : dir;
  if (!is_state_directory(dir) && parent != dir && is_state_directory(parent))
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

void write_private_file(const fs::path& file, std::string_view content) {
  AtomicReplace out(file, AtomicReplace::Options{.mode = static_cast<mode_t>(0600)});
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
