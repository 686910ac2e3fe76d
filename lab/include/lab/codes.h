#pragma once

// The codes of a class's sittings: each roster row (a student, known by the
// archive key of its `arquivo`) gets an 8-character code that opens that
// student's ring. Codes are kept only as keyed hashes (HMAC-SHA256 under a
// random key of the class, both files readable by their owner alone), so a
// code cannot be shown again: it is printed once, when it is made, and a
// reprint renews it.

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace voctest::lab {

// Digits and capitals without those that look alike (0/O, 1/I/L).
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kCodeLength = 8;
// The key file beside the codes in the class's state directory.
inline constexpr std::string_view kCodesKeyFile = "chave-codigos";

// A fresh code from OpenSSL's RAND_bytes, every letter equally likely.
// Throws std::runtime_error when the generator fails.
std::string make_code();

// What a student typed, as a code: capitals, blanks and hyphens dropped,
// the look-alikes read as what they stand for (O as 0 is not in the
// alphabet, so it stays a wrong code). Nothing when it cannot be a code.
std::optional<std::string> normalize_code(std::string_view typed);

// The keyed hash of a code, as 64 hex digits.
std::string code_hash(std::string_view key, std::string_view code);

// Equal in time that depends only on the lengths (CRYPTO_memcmp).
bool equal_in_constant_time(std::string_view a, std::string_view b);

// Proof that a code was verified: only CodeBook::verify makes one, and a
// ring starts only from one, so no process starts for a wrong code or none.
class VerifiedCode {
 public:
  const std::string& student() const { return student_; }

 private:
  friend class CodeBook;
  explicit VerifiedCode(std::string student) : student_(std::move(student)) {}
  std::string student_;
};

// The codes of one class directory, in DIR/.tarvelin/codigos.json. Each
// call sees the file as it is on disk now: another process (the `codigos`
// command, the counsellor's page) may have made codes since.
class CodeBook {
 public:
  // Opens (and makes, 0700) the class's state directory; the key is made
  // on first use. Throws std::system_error.
  explicit CodeBook(const std::filesystem::path& class_dir);

  struct Made {
    std::string student;  // the archive key of the row
    std::string code;     // in the clear, to be printed once
  };
  // Codes for those of `students` that have none yet, in their order.
  std::vector<Made> make_missing(const std::vector<std::string>& students);
  // A new code for each of `students`; their old codes stop working.
  std::vector<Made> renew(const std::vector<std::string>& students);
  // Forgets the codes of `students` (their rows left the roster, or were erased).
  void remove(const std::vector<std::string>& students);

  bool has_code(std::string_view student);
  // The students that have a code.
  std::vector<std::string> students();

  // The student whose code `typed` is. Compares the hash with every stored
  // one, each in constant time, whatever matches.
  std::optional<VerifiedCode> verify(std::string_view typed);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long modified_ns = -1;
    bool operator==(const Stamp&) const = default;
  };
  void load_if_changed();
  void save();
  std::string key();
  template <typename F>
  auto locked(F&& f);

  std::filesystem::path state_dir_;
  std::filesystem::path file_;
  std::filesystem::path key_file_;
  std::string key_;
  Stamp stamp_;
  std::map<std::string, std::string, std::less<>> hashes_;  // student -> hash
};

// Wrong codes from one address: up to `per_minute` in any minute, then that
// address is refused for `lockout`, right code or wrong. Each wrong code is
// logged on standard error with the address, never the code.
class WrongCodeLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WrongCodeLimiter(int per_minute = 10, std::chrono::seconds lockout = std::chrono::minutes(5));

  // May `address` try a code now?
  bool allowed(const std::string& address, Clock::time_point now = Clock::now());
  // A wrong code came from `address`.
  void failed(const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Address {
    std::deque<Clock::time_point> wrong;
    Clock::time_point refused_until{};
  };
  void forget_old(Clock::time_point now);

  int per_minute_;
  std::chrono::seconds lockout_;
  std::map<std::string, Address> addresses_;
  Clock::time_point last_sweep_{};
};

}  // namespace voctest::lab
