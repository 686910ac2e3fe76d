#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::school {

// Keyed pseudonyms of students, for exports that leave the school and for
// the tool's own logs: HMAC-SHA256 (OpenSSL) of who the student is, under a
// key the school keeps. The same student gets the same pseudonym in every
// year and every export made with the same key; without the key nobody can
// tell who it is, nor test a guess.

// A student as the tool knows them across files: the roster's `id` (the
// school's student number) when the row has one, else the archive's name as
// the programs match it (roster.h archive_key). The two kinds never meet:
// an id "123" and an archive "123" are different students.
std::string student_key(std::string_view id, std::string_view archive);

class PseudonymKey {
 public:
  // The class's own key (tool_state.h kPseudonymKey): read, or made once
  // from OpenSSL's random bytes (0600, the state directory 0700) when there
  // is none. Two runs making it at once end with the same key. Throws
  // std::system_error or std::runtime_error (a key file too short).
  static PseudonymKey of_class(const std::filesystem::path& class_dir);
  // A key given as a file (a district's shared key): its bytes, trailing
  // blanks and line ends aside, at least kMinKeyBytes of them. Throws
  // std::runtime_error saying why.
  static PseudonymKey from_file(const std::filesystem::path& file);

  // "p" and 20 hexadecimal digits (80 bits) of HMAC-SHA256(key, student).
  std::string pseudonym(std::string_view student) const;
  // The whole HMAC-SHA256 of `text`, in hexadecimal.
  std::string keyed_hash(std::string_view text) const;

  static constexpr std::size_t kMinKeyBytes = 16;

 private:
  explicit PseudonymKey(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// SHA-256 of bytes, in lowercase hexadecimal; of pieces one after another.
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(const std::vector<std::string>& pieces);
// SHA-256 of a file's bytes; throws std::system_error when it cannot be read.
std::string sha256_of_file(const std::filesystem::path& file);

}  // namespace voctest::school
