/*
 * Converts notes to one-line text messages and back, and writes them to a descriptor whose number
 * comes from the environment. encode and decode share one format: a keyword, then its arguments
 * separated by spaces. encode ends the line with a newline, while decode expects it already
 * stripped, because words splits at spaces only. decode returns nothing unless the whole line fits
 * one of the four forms. send refuses the -1 that descriptor_from_environment returns when there
 * is no usable descriptor.
 */
#include "base/ring_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace voctest::base::ring_channel {

namespace {

// The views point into the caller's text and must not outlive it. Runs of spaces give no empty
// words: "tom  440 " yields "tom" and "440".
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    out.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what rejects "12x";
  // an overflowing number sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_program_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string encode(const Note& note) {
  switch (note.kind) {
    case Note::Kind::tone:
      return "tom " + std::to_string(note.frequency) + " " + std::to_string(note.microseconds) + "\n";
    case Note::Kind::beep:
      return "bipe\n";
    case Note::Kind::question:
      return "pergunta " + std::to_string(note.question) + "\n";
    case Note::Kind::program:
      return "programa " + note.program + "\n";
  }
  return "";
}

std::optional<Note> decode(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.empty()) return std::nullopt;
  Note note;
  if (w[0] == "bipe" && w.size() == 1) {
    note.kind = Note::Kind::beep;
    return note;
  }
  if (w[0] == "tom" && w.size() == 3) {
    const auto frequency = number<int>(w[1]);
    const auto microseconds = number<long>(w[2]);
    if (!frequency || !microseconds || *frequency < 0 || *microseconds < 0) return std::nullopt;
    note.kind = Note::Kind::tone;
    note.frequency = *frequency;
    note.microseconds = *microseconds;
    return note;
  }
  if (w[0] == "pergunta" && w.size() == 2) {
    const auto question = number<int>(w[1]);
    if (!question || *question < 1 || *question > kQuestions) return std::nullopt;
    note.kind = Note::Kind::question;
    note.question = *question;
    return note;
  }
  if (w[0] == "programa" && w.size() == 2 && is_program_name(w[1])) {
    note.kind = Note::Kind::program;
    // Copied, because w only views the caller's line.
    note.program = std::string(w[1]);
    return note;
  }
  return std::nullopt;
}

int descriptor_from_environment() {
  const char* text = std::getenv(kVariable);
  if (!text) return -1;
  const auto fd = number<int>(text);
  // F_GETFD fails for a number that is not an open descriptor in this process, so a stale variable
  // also gives -1.
  if (!fd || *fd < 0 || ::fcntl(*fd, F_GETFD) < 0) return -1;
  return *fd;
}

bool send(int fd, const Note& note) {
  if (fd < 0) return false;
  const std::string line = encode(note);
  for (;;) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    // A write cut short counts as failure; the rest of the line is not sent.
    return n == static_cast<ssize_t>(line.size());
  }
}

}  // namespace voctest::base::ring_channel
