#include "lab/web/student_tokens.h"

#include "lab/web/counsellor_access.h"

namespace voctest::lab {

std::optional<VerifiedCode> StudentTokens::find(std::string_view token) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_token_.find(token);
  if (it == by_token_.end()) return std::nullopt;
  return by_student_.at(it->second).code;
}

bool StudentTokens::held(const std::string& student) const {
  const std::lock_guard lock(mutex_);
  return by_student_.count(student) != 0;
}

bool StudentTokens::holds(const std::string& student, std::string_view token) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_student_.find(student);
  return it != by_student_.end() && !token.empty() && it->second.token == token;
}

std::string StudentTokens::take(const VerifiedCode& code, std::string_view shown) {
  std::string token = random_hex(32);
  const std::lock_guard lock(mutex_);
  const auto it = by_student_.find(code.student());
  if (it != by_student_.end()) {
    if (!shown.empty() && it->second.token == shown) return it->second.token;
    by_token_.erase(it->second.token);
    by_student_.erase(it);
  }
  by_student_.emplace(code.student(), Holder{token, code});
  by_token_.emplace(token, code.student());
  return token;
}

void StudentTokens::refused(const std::string& student, Time when) {
  const std::lock_guard lock(mutex_);
  Attempts& a = attempts_[student];
  ++a.count;
  a.last = when;
}

StudentTokens::Attempts StudentTokens::attempts(const std::string& student) const {
  const std::lock_guard lock(mutex_);
  const auto it = attempts_.find(student);
  return it == attempts_.end() ? Attempts{} : it->second;
}

void StudentTokens::release(const std::string& student) {
  const std::lock_guard lock(mutex_);
  if (const auto it = by_student_.find(student); it != by_student_.end()) {
    by_token_.erase(it->second.token);
    by_student_.erase(it);
  }
  attempts_.erase(student);
}

std::string student_cookie(const std::string& token, bool secure) {
  return std::string(kStudentCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

}  // namespace voctest::lab
