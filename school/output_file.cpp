#include "school/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "school/tool_state.h"

namespace voctest::school {

using namespace base;

namespace fs = std::filesystem;

namespace {

std::string cannot(const char* what, const fs::path& file, const std::string& reason) {
  return std::string("não foi possível ") + what + " " + file.string() + ": " + reason;
}

enum class Way { replace, write_into, refuse };

struct Destination {
  Way way = Way::replace;
  fs::path path;       // the file to replace or to write into
  std::string reason;  // why it is refused
};

// The name that a chain of symbolic links ends at when it ends at nothing
// (the file that writing through the link creates).
std::optional<fs::path> end_of_dangling_links(fs::path path) {
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return std::nullopt;
}

Destination destination_of(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    // Missing (or out of reach, which the writing then tells): a new name,
    // or the one a dangling link leads to.
    if (errno == ENOENT) {
      if (auto end = end_of_dangling_links(file)) return {Way::replace, *end, {}};
    }
    return {Way::replace, file, {}};
  }
  if (S_ISREG(st.st_mode)) {
    struct stat link;
    if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {Way::replace, file, {}};
    // Replaced where it is: the link stays, and so does the file's directory.
    char real[PATH_MAX];
    struct stat again;
    if (::realpath(file.c_str(), real) == nullptr || ::stat(real, &again) != 0 || again.st_dev != st.st_dev ||
        again.st_ino != st.st_ino)
      return {Way::refuse, file, "a ligação leva a um arquivo sem nome"};
    return {Way::replace, real, {}};
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {Way::write_into, file, {}};
  if (S_ISDIR(st.st_mode)) return {Way::refuse, file, "é um diretório"};
  return {Way::refuse, file, "não é um arquivo, um FIFO nem um dispositivo de caracteres"};
}

// The stale temporaries of each directory written into, listed at its
// first write: a PDF per test into one directory then reads it once, not
// once for every PDF.
StaleTemporaries& stale_temporaries_in(const fs::path& dir) {
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<StaleTemporaries>> listed;
  const std::lock_guard lock(mutex);
  std::unique_ptr<StaleTemporaries>& stale = listed[dir];
  if (!stale) stale = std::make_unique<StaleTemporaries>(dir);
  return *stale;
}

std::optional<std::string> replace(const fs::path& shown, const fs::path& path,
                                   const std::vector<std::string>& pieces) {
  // Once per process: a termination signal removes what is under way.
  remove_temporaries_on_termination_signals();
  std::optional<AtomicReplace> out;
  try {
    const std::string name = path.filename().string();
    out.emplace(path, AtomicReplace::Options{
                          .mode = private_file_mode(path),
                          .clear_first = [&](const fs::path& dir) { stale_temporaries_in(dir).remove_of(name); },
                      });
  } catch (const std::system_error& e) {
    return cannot("criar", shown, std::strerror(e.code().value()));
  }
  try {
    for (const std::string& bytes : pieces) out->append(bytes);
    out->commit();
  } catch (const std::system_error& e) {
    return cannot("gravar", shown, std::strerror(e.code().value()));
  }
  return std::nullopt;
}

std::optional<std::string> write_into(const fs::path& shown, const fs::path& path,
                                      const std::vector<std::string>& pieces) {
  // O_NOCTTY: a terminal written into does not become the tool's.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return cannot("gravar", shown, std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return cannot("gravar", shown, std::strerror(errno));
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return cannot("gravar", shown, "mudou enquanto era aberto");
  for (const std::string& bytes : pieces) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return cannot("gravar", shown, std::strerror(errno));
      if (n == 0) return cannot("gravar", shown, std::strerror(EIO));
      done += static_cast<std::size_t>(n);
    }
  }
  if (const int err = fd.close(); err != 0) return cannot("gravar", shown, std::strerror(err));
  return std::nullopt;
}

}  // namespace

fs::path scratch_directory_of(const fs::path& file) {
  const Destination d = destination_of(file);
  if (d.way != Way::replace) return fs::temp_directory_path();
  return d.path.has_parent_path() ? d.path.parent_path() : fs::path(".");
}

std::optional<std::string> write_output_file(const fs::path& file, const std::vector<std::string>& pieces) {
  const Destination d = destination_of(file);
  switch (d.way) {
    case Way::replace:
      return replace(file, d.path, pieces);
    case Way::write_into:
      return write_into(file, d.path, pieces);
    case Way::refuse:
      break;
  }
  return cannot("gravar", file, d.reason);
}

}  // namespace voctest::school
