#pragma once

// Which browser holds each student's code. The student's page exchanges the
// code once for a token (256 random bits from OpenSSL) that the browser
// keeps in an HttpOnly cookie; the session's WebSocket, its reconnects and
// the accessible form's pages take the token, so the code stays out of
// addresses and one code serves one browser while its sitting lasts.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lab/codes.h"

namespace voctest::lab {

inline constexpr std::string_view kStudentCookie = "sala_aluno";

class StudentTokens {
 public:
  using Time = std::chrono::system_clock::time_point;

  // The proof of the student's code, for a token that holds it now.
  std::optional<VerifiedCode> find(std::string_view token) const;
  // Does a browser hold the student's code, and is it the one that showed `token`?
  bool held(const std::string& student) const;
  bool holds(const std::string& student, std::string_view token) const;
  // The browser that showed `shown` holds the student's code from now on:
  // the token it has when it is already the holder, else a new one; any
  // other browser's token for the student is void. Throws
  // std::runtime_error when the random generator fails.
  std::string take(const VerifiedCode& code, std::string_view shown);

  // Another browser's attempt with a code held here, refused.
  void refused(const std::string& student, Time when);
  struct Attempts {
    int count = 0;
    std::optional<Time> last;
  };
  Attempts attempts(const std::string& student) const;

  // The counsellor frees the code: no browser holds it, and its refused
  // attempts are forgotten.
  void release(const std::string& student);

 private:
  struct Holder {
    std::string token;
    VerifiedCode code;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Holder, std::less<>> by_student_;
  std::map<std::string, std::string, std::less<>> by_token_;  // token -> student
  std::map<std::string, Attempts, std::less<>> attempts_;
};

// The Set-Cookie header value of a student's token: for the whole site,
// HttpOnly, SameSite=Strict, Secure over HTTPS.
std::string student_cookie(const std::string& token, bool secure);

}  // namespace voctest::lab
