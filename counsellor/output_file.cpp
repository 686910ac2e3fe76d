#include "counsellor/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

// A temporary beside the file, then a rename over it.
std::optional<std::string> write_output_file(const fs::path& file, const std::vector<std::string>& pieces) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "não foi possível criar " + file.string() + ": " + std::strerror(errno);
  bool complete = true;
  for (const std::string& bytes : pieces) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    complete = complete && written == bytes.size();
    if (!complete) break;
  }
  const int saved = errno;
  const bool ok = complete && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
    std::string message = "não foi possível gravar " + file.string() + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return message;
  }
  return std::nullopt;
}
