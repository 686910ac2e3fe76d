/*
 * Finds another program of the ring from the running executable's path, and tests whether a file
 * can be started.
 */
#include "common/platform/program_location.h"

#include <unistd.h>

#include <optional>
#include <string>

namespace voctest::common {

namespace {

enum class Home { commands, private_programs };

std::optional<Home> home_of(std::string_view name) {
  if (name == "tarvelin") return Home::commands;
  if (name == "dalvo1" || name == "dalvo2") return Home::private_programs;
  return std::nullopt;
}

}  // namespace

std::filesystem::path ring_program_path(const std::filesystem::path& self, std::string_view name) {
  const std::filesystem::path dir = self.parent_path();
  const std::optional<Home> from = home_of(self.filename().string());
  const std::optional<Home> to = home_of(name);
  std::filesystem::path path = dir;
  // If home_of knows neither or only one of the names, the path stays in the running program's
  // directory. From dalvo1, dalvo2 is a neighbour; from tarvelin it is across.
  if (from && to && *from != *to) {
    path /= *to == Home::private_programs ? VOCTEST_BIN_TO_LIBEXEC : VOCTEST_LIBEXEC_TO_BIN;
  }
  return (path / std::string(name)).lexically_normal();
}

bool is_startable_program(const std::filesystem::path& file) {
  std::error_code ec;
  // Directories can pass X_OK too, hence the regular-file test; with ec a missing file gives
  // false, not an exception.
  return std::filesystem::is_regular_file(file, ec) && access(file.c_str(), X_OK) == 0;
}

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path means the link could not be read; program_exists checks for it.
  return ec ? std::filesystem::path() : self;
}

}  // namespace voctest::common
