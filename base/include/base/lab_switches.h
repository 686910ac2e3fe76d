#pragma once

#include <cstdlib>
#include <string_view>

// What the school's lab changes in the ring, by the environment the lab
// starts it with. Without the variable (a test taken at a terminal of its
// own) the programs are as they always were.
namespace voctest::base::lab_switches {

// "nao": the study assessment ("C-Comentarios") stays with the counsellor;
// the student is told so instead.
inline constexpr const char* kComments = "TARVELIN_COMENTARIOS";
inline constexpr std::string_view kWithheld = "nao";

inline bool comments_withheld() {
  const char* value = std::getenv(kComments);
  return value != nullptr && std::string_view(value) == kWithheld;
}

}  // namespace voctest::base::lab_switches
