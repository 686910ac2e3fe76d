#include "lab/web/counsellor_access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace voctest::lab {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("o gerador de números aleatórios falhou");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : raw) {
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

namespace {
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

CounsellorAccess::CounsellorAccess() : key_(random_hex(20)) {}
CounsellorAccess::CounsellorAccess(std::string key) : key_(std::move(key)) {}

bool CounsellorAccess::is_key(std::string_view given) const { return equal_in_constant_time(given, key_); }

std::string CounsellorAccess::open_session() {
  std::string token = random_hex(32);
  std::lock_guard lock(mutex_);
  if (sessions_.size() >= kMaxSessions) sessions_.erase(sessions_.begin());
  sessions_.push_back(token);
  return token;
}

bool CounsellorAccess::is_session(std::string_view token) const {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (const std::string& s : sessions_) found |= equal_in_constant_time(token, s);
  return found;
}

std::string session_cookie(const std::string& token, bool secure) {
  return std::string(kCounsellorCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "");
}

}  // namespace voctest::lab
