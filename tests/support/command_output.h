#pragma once

// A shell command run for what it writes on its standard output.

#include <cstdio>
#include <string>

// What `command` writes on its standard output; its wait status in `status`
// when asked (-1 when it could not start).
inline std::string command_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (status) *status = -1;
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int ended = ::pclose(pipe);
  if (status) *status = ended;
  return out;
}
