#include "lab/codes.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "school/tool_state.h"

namespace fs = std::filesystem;

namespace voctest::lab {

using namespace school;
using namespace base;

namespace {

constexpr std::size_t kKeyBytes = 32;

[[noreturn]] void fail(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("o gerador de números aleatórios falhou");
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno, path);
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string make_code() {
  // Rejection sampling keeps every letter equally likely: bytes at or above
  // the largest multiple of the alphabet's size are drawn again.
  constexpr unsigned kSize = static_cast<unsigned>(kCodeAlphabet.size());
  constexpr unsigned kLimit = 256 - 256 % kSize;
  std::string code;
  while (code.size() < kCodeLength) {
    for (const unsigned char b : random_bytes(16)) {
      if (b >= kLimit) continue;
      code += kCodeAlphabet[b % kSize];
      if (code.size() == kCodeLength) break;
    }
  }
  return code;
}

std::optional<std::string> normalize_code(std::string_view typed) {
  std::string code;
  for (const char raw : typed) {
    if (raw == ' ' || raw == '-' || raw == '\t') continue;
    const char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    if (kCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code += c;
    if (code.size() > kCodeLength) return std::nullopt;
  }
  if (code.size() != kCodeLength) return std::nullopt;
  return code;
}

std::string code_hash(std::string_view key, std::string_view code) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(code.data()),
            code.size(), out, &length))
    throw std::runtime_error("HMAC-SHA256 falhou");
  return hex(std::string_view(reinterpret_cast<const char*>(out), length));
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

CodeBook::CodeBook(const fs::path& class_dir)
    : state_dir_(open_tool_state_directory(class_dir)),
      file_(state_dir_ / tool_state::kCodes),
      key_file_(state_dir_ / kCodesKeyFile) {}

std::string CodeBook::key() {
  if (!key_.empty()) return key_;
  if (const auto stored = read_file(key_file_)) {
    if (stored->size() != kKeyBytes * 2) throw std::runtime_error(key_file_.string() + ": chave inválida");
    key_ = *stored;
    return key_;
  }
  // Made under the lock, so that two first users agree on one key.
  const FileLock lock(state_dir_ / ".codigos.trava");
  if (const auto stored = read_file(key_file_)) {
    key_ = *stored;
  } else {
    key_ = hex(random_bytes(kKeyBytes));
    write_private_file(key_file_, key_);
  }
  return key_;
}

void CodeBook::load_if_changed() {
  struct stat st {};
  Stamp now;
  if (::stat(file_.c_str(), &st) == 0) {
    now = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  } else if (errno != ENOENT) {
    fail(errno, file_);
  }
  if (now == stamp_) return;
  std::map<std::string, std::string, std::less<>> hashes;
  if (const auto text = read_file(file_)) {
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("codigos") || !doc["codigos"].is_object())
      throw std::runtime_error(file_.string() + ": não é um arquivo de códigos");
    for (const auto& [student, hash] : doc["codigos"].items()) {
      if (hash.is_string()) hashes[student] = hash.get<std::string>();
    }
  }
  hashes_ = std::move(hashes);
  stamp_ = now;
}

void CodeBook::save() {
  nlohmann::json doc = {{"versao", 1}, {"codigos", nlohmann::json::object()}};
  for (const auto& [student, hash] : hashes_) doc["codigos"][student] = hash;
  write_private_file(file_, doc.dump(1) + "\n");
  stamp_ = {};  // read back at the next look, with its new stamp
}

template <typename F>
auto CodeBook::locked(F&& f) {
  key();
  // So that two makers (the command and the running server) never lose each other's codes.
  const FileLock lock(state_dir_ / ".codigos.trava");
  load_if_changed();
  return f();
}

std::vector<CodeBook::Made> CodeBook::make_missing(const std::vector<std::string>& students) {
  return locked([&] {
    std::vector<Made> made;
    for (const std::string& student : students) {
      if (hashes_.count(student)) continue;
      Made m{student, make_code()};
      hashes_[student] = code_hash(key_, m.code);
      made.push_back(std::move(m));
    }
    if (!made.empty()) save();
    return made;
  });
}

std::vector<CodeBook::Made> CodeBook::renew(const std::vector<std::string>& students) {
  return locked([&] {
    std::vector<Made> made;
    for (const std::string& student : students) {
      Made m{student, make_code()};
      hashes_[student] = code_hash(key_, m.code);
      made.push_back(std::move(m));
    }
    if (!made.empty()) save();
    return made;
  });
}

void CodeBook::remove(const std::vector<std::string>& students) {
  locked([&] {
    bool changed = false;
    for (const std::string& student : students) changed |= hashes_.erase(student) > 0;
    if (changed) save();
    return 0;
  });
}

bool CodeBook::has_code(std::string_view student) {
  load_if_changed();
  return hashes_.find(student) != hashes_.end();
}

std::vector<std::string> CodeBook::students() {
  load_if_changed();
  std::vector<std::string> out;
  for (const auto& entry : hashes_) out.push_back(entry.first);
  return out;
}

std::optional<VerifiedCode> CodeBook::verify(std::string_view typed) {
  load_if_changed();
  const std::optional<std::string> code = normalize_code(typed);
  // A malformed code is hashed too, so that its answer takes as long.
  const std::string hash = code_hash(key(), code ? *code : std::string(kCodeLength, '?'));
  const std::string* found = nullptr;
  for (const auto& [student, stored] : hashes_) {
    if (equal_in_constant_time(stored, hash) && code) found = &student;
  }
  if (!found) return std::nullopt;
  return VerifiedCode(*found);
}

namespace {
// How long an address's wrong codes count towards its next answer's wait.
constexpr auto kAddressMemory = std::chrono::minutes(10);
constexpr auto kReportPeriod = std::chrono::minutes(1);
}  // namespace

WrongCodeLimiter::WrongCodeLimiter() : WrongCodeLimiter(Bounds{}) {}

WrongCodeLimiter::WrongCodeLimiter(Bounds bounds) : bounds_(bounds), tokens_(bounds.burst) {}

bool WrongCodeLimiter::allowed(const std::string& address, Clock::time_point now) {
  report(now);
  if (refilled_ != Clock::time_point{}) {
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min(bounds_.burst, tokens_ + std::max(0.0, seconds) * bounds_.per_second);
  }
  refilled_ = now;
  while (!answers_.empty() && answers_.front() <= now) answers_.pop_front();
  if (tokens_ >= 1 && answers_.size() < bounds_.in_flight) return true;
  ++counts_.refused;
  period_addresses_.insert(address);
  return false;
}

std::chrono::milliseconds WrongCodeLimiter::failed(const std::string& address, Clock::time_point now) {
  report(now);
  tokens_ = std::max(0.0, tokens_ - 1);
  Address& a = addresses_[address];
  while (!a.wrong.empty() && now - a.wrong.front() >= kAddressMemory) a.wrong.pop_front();
  a.wrong.push_back(now);
  // 250 ms, 500 ms, 1 s, ... up to the longest.
  auto wait = bounds_.first_delay;
  for (std::size_t i = 1; i < a.wrong.size() && wait < bounds_.longest_delay; ++i) wait *= 2;
  wait = std::min(wait, bounds_.longest_delay);
  const auto at = now + wait;
  answers_.insert(std::upper_bound(answers_.begin(), answers_.end(), at), at);
  ++counts_.wrong;
  period_addresses_.insert(address);
  return wait;
}

WrongCodeLimiter::Counts WrongCodeLimiter::counts() const {
  Counts c = counts_;
  c.addresses = period_addresses_.size();
  return c;
}

std::string WrongCodeLimiter::summary(const Counts& c) {
  if (c.wrong == 0 && c.refused == 0) return "";
  std::string line = "tarvelin-sala: no último minuto, " + std::to_string(c.wrong) +
                     (c.wrong == 1 ? " código errado" : " códigos errados");
  if (c.refused > 0)
    line += ", " + std::to_string(c.refused) + (c.refused == 1 ? " tentativa adiada" : " tentativas adiadas") +
            " por excesso de códigos errados";
  return line + " (" + std::to_string(c.addresses) + (c.addresses == 1 ? " endereço)" : " endereços)");
}

void WrongCodeLimiter::report(Clock::time_point now) {
  if (period_ == Clock::time_point{}) period_ = now;
  if (now - period_ < kReportPeriod) return;
  const std::string line = summary(counts());
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  counts_ = {};
  period_addresses_.clear();
  period_ = now;
  // The addresses without a wrong code for a while are forgotten.
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    Address& a = it->second;
    while (!a.wrong.empty() && now - a.wrong.front() >= kAddressMemory) a.wrong.pop_front();
    it = a.wrong.empty() ? addresses_.erase(it) : std::next(it);
  }
}

}  // namespace voctest::lab
