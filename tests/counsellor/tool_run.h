/*
 * Runs the report tool in a child process and hands back its exit status and both outputs. Using
 * files in place of pipes lets the parent wait first and read afterwards, with no full pipe to
 * block the child.
 */
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ring.h"

// The built tool run in `cwd` with `args`, its output to files (so that
// standard error is no terminal) and `input` on its standard input.
struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolResult run_tool(const std::string& cwd, const std::vector<std::string>& args,
                           const std::string& input = "") {
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  // The process id keeps tests running side by side apart. Calls within one process share these
  // names, so they must not overlap.
  const std::string scratch = std::filesystem::temp_directory_path() / ("tool-run." + std::to_string(::getpid()));
  const std::string in = scratch + ".in", out = scratch + ".out", err = scratch + ".err";
  {
    const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      if (::write(fd, input.data(), input.size()) < 0) {
      }
      ::close(fd);
    }
  }
  ChildProcess child([&] {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    // The pointers borrow from `program` and `args`, which outlive the execv call; the list must
    // end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
  ToolResult run;
  const int status = child.wait();
  // An exit with 2 gives 2, while death by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_bytes(out);
  run.err = read_bytes(err);
  for (const std::string& f : {in, out, err}) std::filesystem::remove(f);
  return run;
}
