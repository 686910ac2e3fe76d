#pragma once

#include <optional>
#include <string>
#include <string_view>

// The ring's side channel: when a program of the ring is started with the
// environment variable TARVELIN_CANAL naming an open file descriptor, it
// writes there, beside what it shows, one line of text per note: each tone
// and beep of its speaker (instead of playing them), the question it asks
// and the program that runs. Without the variable nothing is written. A
// line is a word and numbers, so that the reader needs no parser:
//   "tom FREQUENCY MICROSECONDS", "bipe", "pergunta N", "programa NAME".
namespace voctest::base::ring_channel {

inline constexpr const char* kVariable = "TARVELIN_CANAL";
// The questions a student answers: 30 on studies and 180 on the professions.
inline constexpr int kQuestions = 210;

struct Note {
  enum class Kind { tone, beep, question, program };
  Kind kind = Kind::beep;
  int frequency = 0;      // tone
  long microseconds = 0;  // tone
  int question = 0;       // question, 1..kQuestions
  std::string program;    // program: "tarvelin", "dalvo1", "dalvo2"
};

// One note as its line, newline included.
std::string encode(const Note& note);
// A line (without its newline) back into a note; nothing for a line that is
// not one (a reader skips it).
std::optional<Note> decode(std::string_view line);

// The descriptor the environment names, -1 when there is none.
int descriptor_from_environment();
// Writes a note whole to `fd` in one write; false when it could not.
bool send(int fd, const Note& note);

}  // namespace voctest::base::ring_channel
