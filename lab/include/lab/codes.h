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
#include <set>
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

// The wrong codes of the whole lab. A code is checked first: a right one
// is answered at once, whatever came before it from its address (a class
// sits behind one address), and is never told it is wrong. Only a wrong
// code's answer is slowed: it waits the longer the more wrong codes its
// address gave in the last ten minutes. Over all addresses together, at
// most `per_second` wrong codes are checked a second (after a burst), and at
// most `in_flight` wrong answers wait at once; past either bound an attempt
// is told to try again in a moment, its code unchecked, so that no answer
// says whether it was right. The guesses are logged as counts, a line a
// minute at most, never a line each nor the code.
class WrongCodeLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Bounds {
    double per_second = 20;
    double burst = 60;
    std::size_t in_flight = 200;
    std::chrono::milliseconds first_delay{250};  // the first wrong code's, doubled at each one after
    std::chrono::milliseconds longest_delay{8000};
  };
  WrongCodeLimiter();
  explicit WrongCodeLimiter(Bounds bounds);

  // May a code be checked now? False past the overall bounds (counted).
  bool allowed(const std::string& address, Clock::time_point now = Clock::now());
  // A wrong code came from `address`: how long its answer waits.
  std::chrono::milliseconds failed(const std::string& address, Clock::time_point now = Clock::now());

  // What the next line of the log will say (for the tests).
  struct Counts {
    std::size_t wrong = 0, refused = 0, addresses = 0;
  };
  Counts counts() const;
  // The line for `c` ("" when nothing happened).
  static std::string summary(const Counts& c);

 private:
  struct Address {
    std::deque<Clock::time_point> wrong;  // in the last ten minutes
  };
  void report(Clock::time_point now);

  Bounds bounds_;
  double tokens_;
  Clock::time_point refilled_{};
  std::deque<Clock::time_point> answers_;  // when the waiting wrong answers go
  std::map<std::string, Address> addresses_;
  Clock::time_point period_{};
  Counts counts_;
  std::set<std::string> period_addresses_;
};

}  // namespace voctest::lab
