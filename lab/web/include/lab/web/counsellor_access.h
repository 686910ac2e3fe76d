#pragma once

// Who may open the counsellor's page: whoever holds the key printed at the
// start, exchanged at the first visit for a session cookie (HttpOnly,
// SameSite=Strict) so that the key leaves the address bar and the history.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::lab {

inline constexpr std::string_view kCounsellorCookie = "sala_professor";

class CounsellorAccess {
 public:
  // A fresh key of 160 random bits (OpenSSL's RAND_bytes), as 40 hex digits.
  CounsellorAccess();
  explicit CounsellorAccess(std::string key);

  const std::string& key() const { return key_; }
  // Is `given` the key? In time that does not depend on where they differ.
  bool is_key(std::string_view given) const;

  // A new session for a browser that showed the key; the oldest of more
  // than kMaxSessions is forgotten.
  std::string open_session();
  bool is_session(std::string_view token) const;

  static constexpr std::size_t kMaxSessions = 16;

 private:
  std::string key_;
  mutable std::mutex mutex_;
  std::vector<std::string> sessions_;
};

// 2*`bytes` hex digits from OpenSSL's generator; throws std::runtime_error
// when it fails.
std::string random_hex(std::size_t bytes);

// The Set-Cookie header value for a session.
std::string session_cookie(const std::string& token, bool secure);

}  // namespace voctest::lab
